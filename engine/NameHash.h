#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kessamont {

// The hash of the comparison's tables that key on member text: SipHash
// (1-3 rounds, as hash tables use it) under a 128-bit key drawn at random
// once per run. Names come from outside; without the key, nobody can choose
// names that pile up on one slot of a table (whose cost would grow with the
// square of their number), and the key changes at every start.
struct NameHashKey
{
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// The run's key: drawn from the system's random source at its first use.
NameHashKey runNameHashKey();

namespace sip {

inline std::uint64_t rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct State
{
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

} // namespace sip

// SipHash-c-d of `text` under `key`, the reference's 64-bit result
// (words read little-endian, as on both systems the program runs on).
template <int CompressionRounds, int FinalRounds>
std::uint64_t sipHash(const NameHashKey &key, std::string_view text)
{
    sip::State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
                 key.k1 ^ 0x7465646279746573ull};
    const char *at = text.data();
    const std::size_t whole = text.size() & ~std::size_t(7);
    for (const char *end = at + whole; at != end; at += 8) {
        std::uint64_t m;
        std::memcpy(&m, at, 8);
        s.v3 ^= m;
        for (int r = 0; r < CompressionRounds; ++r)
            s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(text.size()) << 56;
    for (std::size_t i = 0; i < text.size() - whole; ++i)
        last |= std::uint64_t(std::uint8_t(at[i])) << (8 * i);
    s.v3 ^= last;
    for (int r = 0; r < CompressionRounds; ++r)
        s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < FinalRounds; ++r)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

inline std::uint64_t nameHash(const NameHashKey &key, std::string_view text)
{
    return sipHash<1, 3>(key, text);
}

} // namespace kessamont
