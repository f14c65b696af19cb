#include "KeyScan.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESSAMONT_KEYSCAN_X86 1
#endif

namespace kessamont {

ByteCounts sampleByteCounts(const char *bytes, qsizetype size)
{
    ByteCounts counts{};
    const qsizetype piece = 16 * 1024;
    const qsizetype pieces = 64;
    const qsizetype stride = size <= piece * pieces ? piece : size / pieces;
    for (qsizetype at = 0; at < size; at += stride) {
        const qsizetype end = qMin(size, at + piece);
        for (qsizetype i = at; i < end; ++i)
            ++counts[static_cast<unsigned char>(bytes[i])];
    }
    return counts;
}

KeyPattern::KeyPattern(const char *text, qsizetype size, const ByteCounts &counts)
    : m_text(text)
    , m_size(size)
{
    if (size < 2)
        return;
    // The rarest byte, and then the rarest at another position; of equally
    // rare ones the later, so that a common first letter is not chosen.
    auto rarity = [&](qsizetype i) { return counts[static_cast<unsigned char>(text[i])]; };
    qsizetype best = size - 1;
    for (qsizetype i = size - 1; i-- > 0;)
        if (rarity(i) < rarity(best))
            best = i;
    qsizetype other = best == size - 1 ? size - 2 : size - 1;
    for (qsizetype i = size; i-- > 0;)
        if (i != best && rarity(i) < rarity(other))
            other = i;
    m_first = qMin(best, other);
    m_second = qMax(best, other);
}

namespace {

// Whether the whole text stands at `at`, the two probe bytes being known to.
inline bool wholeTextAt(const char *at, const char *text, qsizetype size)
{
    return size <= 2 || std::memcmp(at, text, size_t(size)) == 0;
}

#ifdef KESSAMONT_KEYSCAN_X86

// The candidates of one block: bit i set when the text may start at block + i.
// The bits of starts behind `last` are dropped.
template <typename Bits>
inline Bits dropBehind(Bits bits, const char *block, const char *last, int width)
{
    const qsizetype room = last - block + 1;
    if (room < width)
        bits &= (Bits(1) << room) - 1;
    return bits;
}

// The first candidate of a block where the whole text stands, if any.
inline const char *firstWholeText(quint32 bits, const char *block, const char *text, qsizetype size)
{
    for (; bits; bits &= bits - 1) {
        const char *at = block + __builtin_ctz(bits);
        if (wholeTextAt(at, text, size))
            return at;
    }
    return nullptr;
}

const char *findSse2(const char *text, qsizetype size, qsizetype first, qsizetype second, const char *from,
                     const char *to)
{
    const char *const last = to - size;
    const __m128i a = _mm_set1_epi8(text[first]);
    const __m128i b = _mm_set1_epi8(text[second]);
    for (const char *block = from; block <= last; block += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + first));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + second));
        auto bits = quint32(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        bits = dropBehind(bits, block, last, 16);
        if (const char *at = firstWholeText(bits, block, text, size))
            return at;
    }
    return nullptr;
}

__attribute__((target("avx2"))) const char *findAvx2(const char *text, qsizetype size, qsizetype first,
                                                      qsizetype second, const char *from, const char *to)
{
    const char *const last = to - size;
    const __m256i a = _mm256_set1_epi8(text[first]);
    const __m256i b = _mm256_set1_epi8(text[second]);
    for (const char *block = from; block <= last; block += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + second));
        auto bits = quint32(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
        bits = dropBehind(bits, block, last, 32);
        if (const char *at = firstWholeText(bits, block, text, size))
            return at;
    }
    return nullptr;
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif

std::atomic_bool wideScanAllowed{true};

} // namespace

void allowWideKeyScan(bool allow)
{
    wideScanAllowed.store(allow, std::memory_order_relaxed);
}

const char *KeyPattern::find(const char *from, const char *to) const
{
    if (to - from < m_size)
        return nullptr;
    if (m_size == 0)
        return from;
#ifdef KESSAMONT_KEYSCAN_X86
    if (hasAvx2() && wideScanAllowed.load(std::memory_order_relaxed))
        return findAvx2(m_text, m_size, m_first, m_second, from, to);
    return findSse2(m_text, m_size, m_first, m_second, from, to);
#else
    return static_cast<const char *>(memmem(from, size_t(to - from), m_text, size_t(m_size)));
#endif
}

} // namespace kessamont
