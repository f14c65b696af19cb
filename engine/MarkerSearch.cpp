#include "MarkerSearch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define KESSAMONT_WIDE_VECTORS 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kessamont::markers {

namespace {

constexpr std::size_t None = std::string_view::npos;

// Markers are short: a loop compares them faster than a call.
bool sameBytes(const char *a, const char *b, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

std::size_t findOneByOne(const char *bytes, std::size_t size, std::string_view marker, std::size_t i)
{
    for (; i + marker.size() <= size; ++i)
        if (bytes[i] == marker.front() && sameBytes(bytes + i, marker.data(), marker.size()))
            return i;
    return None;
}

std::size_t find16(const char *bytes, std::size_t size, std::string_view marker)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const std::size_t m = marker.size();
    const __m128i first = _mm_set1_epi8(marker.front());
    const __m128i last = _mm_set1_epi8(marker.back());
    for (; i + m - 1 + 16 <= size; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + m - 1));
        unsigned candidates = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(atFirst, first), _mm_cmpeq_epi8(atLast, last))));
        while (candidates) {
            const std::size_t at = i + std::size_t(__builtin_ctz(candidates));
            if (sameBytes(bytes + at + 1, marker.data() + 1, m - 2))
                return at;
            candidates &= candidates - 1;
        }
    }
#endif
    return findOneByOne(bytes, size, marker, i);
}

#if defined(KESSAMONT_WIDE_VECTORS)
__attribute__((target("avx2"))) std::size_t find32(const char *bytes, std::size_t size, std::string_view marker)
{
    const std::size_t m = marker.size();
    std::size_t i = 0;
    const __m256i first = _mm256_set1_epi8(marker.front());
    const __m256i last = _mm256_set1_epi8(marker.back());
    for (; i + m - 1 + 32 <= size; i += 32) {
        const __m256i atFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i));
        const __m256i atLast = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i + m - 1));
        unsigned candidates = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(atFirst, first), _mm256_cmpeq_epi8(atLast, last))));
        while (candidates) {
            const std::size_t at = i + std::size_t(__builtin_ctz(candidates));
            if (sameBytes(bytes + at + 1, marker.data() + 1, m - 2))
                return at;
            candidates &= candidates - 1;
        }
    }
    return findOneByOne(bytes, size, marker, i);
}

const bool HasWideVectors = __builtin_cpu_supports("avx2");
#endif

template <typename Finder>
std::size_t findWith(Finder finder, std::string_view text, std::string_view marker, std::size_t from)
{
    if (marker.size() < 2)
        return text.find(marker, from);
    if (from >= text.size() || text.size() - from < marker.size())
        return None;
    const std::size_t at = finder(text.data() + from, text.size() - from, marker);
    return at == None ? None : from + at;
}

} // namespace

std::size_t find(std::string_view text, std::string_view marker, std::size_t from)
{
#if defined(KESSAMONT_WIDE_VECTORS)
    if (HasWideVectors)
        return findWith(find32, text, marker, from);
#endif
    return findWith(find16, text, marker, from);
}

std::size_t findPortable(std::string_view text, std::string_view marker, std::size_t from)
{
    return findWith(find16, text, marker, from);
}

} // namespace kessamont::markers
