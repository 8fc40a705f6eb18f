#include "xmservice/linux/markers.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::string_view kScriptMarker = "vantrel-init";
constexpr std::string_view kNameMarker = "ximora";
// Enough cleaned bytes to finish the longer marker in the next piece.
constexpr size_t kCarry = kScriptMarker.size() - 1;

bool contains(const char *data, size_t size, std::string_view marker)
{
    return memmem(data, size, marker.data(), marker.size()) != nullptr;
}

#if defined(__x86_64__)
struct Compaction {
    std::array<std::array<uint8_t, 8>, 256> order;  // kept byte indices, packed to the front
    std::array<uint8_t, 256> kept;
};

// For every mask of stripped bytes in an 8-byte group: where its kept
// bytes come from, and how many there are.
constexpr Compaction makeCompaction()
{
    Compaction table = {};
    for (unsigned mask = 0; mask < 256; mask++) {
        uint8_t n = 0;
        for (uint8_t i = 0; i < 8; i++) {
            if ((mask & (1u << i)) == 0)
                table.order[mask][n++] = i;
        }
        for (uint8_t i = n; i < 8; i++)
            table.order[mask][i] = 0x80;
        table.kept[mask] = n;
    }
    return table;
}

constexpr Compaction kCompaction = makeCompaction();
#endif

// 1 for a byte that is kept. A load from this table runs about twice as fast
// as the two comparisons it replaces, on x86-64 at least.
constexpr std::array<uint8_t, 256> makeKept()
{
    std::array<uint8_t, 256> kept = {};
    for (unsigned c = 0; c < 256; c++)
        kept[c] = c != '\n' && c != ' ';
    return kept;
}

constexpr std::array<uint8_t, 256> kKept = makeKept();

}  // namespace

namespace {

size_t stripBytes(const char *in, size_t size, char *out)
{
    size_t n = 0;
    for (size_t i = 0; i < size; i++) {
        char c = in[i];
        out[n] = c;
        n += kKept[static_cast<uint8_t>(c)];
    }
    return n;
}

}  // namespace

// Eight bytes at a time, each group counting from its own start: the
// groups' sums then depend on one another only once a group, not once a
// byte, and the processor overlaps them.
size_t stripPlain(const char *in, size_t size, char *out)
{
    size_t n = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        char *group = out + n;
        size_t at = 0;
        for (size_t j = 0; j < 8; j++) {
            char c = in[i + j];
            group[at] = c;
            at += kKept[static_cast<uint8_t>(c)];
        }
        n += at;
    }
    return n + stripBytes(in + i, size - i, out + n);
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) size_t stripVector(const char *in, size_t size, char *out)
{
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i eight = _mm_set1_epi8(8);
    char *start = out;
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i stripped = _mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, space));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stripped));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            out += 16;
            continue;
        }
        unsigned low = mask & 0xff;
        unsigned high = mask >> 8;
        __m128i lowOrder = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kCompaction.order[low].data()));
        __m128i highOrder = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kCompaction.order[high].data()));
        // Indices of the upper half count from byte 8; 0x80 + 8 keeps its top bit.
        __m128i order = _mm_unpacklo_epi64(lowOrder, _mm_add_epi8(highOrder, eight));
        __m128i packed = _mm_shuffle_epi8(v, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        out += kCompaction.kept[low];
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_srli_si128(packed, 8));
        out += kCompaction.kept[high];
    }
    return static_cast<size_t>(out - start) + stripPlain(in + i, size - i, out);
}

#endif

size_t strip(const char *in, size_t size, char *out)
{
#if defined(__x86_64__)
    static const bool vector = __builtin_cpu_supports("ssse3");
    if (vector)
        return stripVector(in, size, out);
#endif
    return stripPlain(in, size, out);
}

void MarkerScanner::feed(std::string_view bytes)
{
    if (found_ || bytes.empty())
        return;
    if (work_.size() < kCarry + bytes.size() + kStripSlack)
        work_.resize(kCarry + bytes.size() + kStripSlack);
    char *data = work_.data();
    size_t n = kept_ + strip_(bytes.data(), bytes.size(), data + kept_);
    found_ = contains(data, n, kScriptMarker) || contains(data, n, kNameMarker);
    kept_ = n < kCarry ? n : kCarry;
    std::memmove(data, data + n - kept_, kept_);
}
