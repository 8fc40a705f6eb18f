#include "xmservice/linux/markers.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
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

// The masks and shifts below number a word's bytes from its low end.
static_assert(std::endian::native == std::endian::little);

// GCC's and Clang's generic vectors: SSE2 on x86-64, NEON on arm64.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Words2 = uint64_t __attribute__((vector_size(16)));

bool startsWith(const char *data, std::string_view marker)
{
    return std::memcmp(data, marker.data(), marker.size()) == 0;
}

Bytes16 load16(const char *data)
{
    Bytes16 bytes;
    std::memcpy(&bytes, data, 16);
    return bytes;
}

constexpr uint64_t kEveryByte = 0x0101010101010101u;

// Bit i for byte i of a half whose bytes are all ones or zero: one bit of
// every all-ones byte, summed into the top byte by the multiplication.
unsigned halfMask(uint64_t bytes)
{
    return static_cast<unsigned>(((bytes & 0x8040201008040201u) * kEveryByte) >> 56);
}

// The places among the 16 from data, bit i for data + i, that start with
// the first two bytes of a marker and have its last byte where it would end;
// reads 16 + kCarry bytes.
unsigned markerCandidates(const char *data)
{
    auto edges = [data](std::string_view marker) {
        return (load16(data) == static_cast<unsigned char>(marker[0])) &
               (load16(data + 1) == static_cast<unsigned char>(marker[1])) &
               (load16(data + marker.size() - 1) == static_cast<unsigned char>(marker.back()));
    };
    auto hits = reinterpret_cast<Words2>(edges(kScriptMarker) | edges(kNameMarker));
    return halfMask(hits[0]) | halfMask(hits[1]) << 8;
}

// Both markers in one pass, 16 places at a time, only the candidates among
// them compared whole: the C library's memmem, once per marker, took longer
// than the stripping before it.
bool containsMarker(const char *data, size_t size)
{
    size_t at = 0;
    for (; at + 16 + kCarry <= size; at += 16) {
        for (unsigned places = markerCandidates(data + at); places != 0; places &= places - 1) {
            const char *place = data + at + __builtin_ctz(places);
            if (startsWith(place, kScriptMarker) || startsWith(place, kNameMarker))
                return true;
        }
    }
    return contains(data + at, size - at, kScriptMarker) || contains(data + at, size - at, kNameMarker);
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

// The portable path packs the kept bytes of each 8-byte half to its front
// with three shifts: a byte moves down by the number of stripped bytes below
// it, that number's bits taken one a step (1, 2, then 4 bytes). Per mask of
// stripped bytes: the bytes that move in each step, from where they stand
// by then. Plain SSE2 has no variable byte shuffle, but these shifts and
// masks are vector operations on every processor.
struct Packing {
    std::array<std::array<uint64_t, 3>, 256> moves;
    std::array<uint8_t, 256> kept;
};

constexpr Packing makePacking()
{
    Packing table = {};
    for (unsigned mask = 0; mask < 256; mask++) {
        unsigned below = 0;
        for (unsigned i = 0; i < 8; i++) {
            if ((mask & (1u << i)) != 0) {
                below++;
                continue;
            }
            for (unsigned step = 0; step < 3; step++) {
                if ((below & (1u << step)) != 0) {
                    unsigned at = i - (below & ((1u << step) - 1));
                    table.moves[mask][step] |= uint64_t{0xff} << (8 * at);
                }
            }
        }
        table.kept[mask] = static_cast<uint8_t>(8 - below);
    }
    return table;
}

constexpr Packing kPacking = makePacking();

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

Words2 stepMoves(unsigned low, unsigned high, size_t step)
{
    return Words2{kPacking.moves[low][step], kPacking.moves[high][step]};
}

// One step of the packing: the bytes that moves names go down by places.
Words2 moveDown(Words2 packed, Words2 moves, unsigned places)
{
    Words2 moving = packed & moves;
    return (packed ^ moving) | (moving >> (8 * places));
}

}  // namespace

size_t stripPlain(const char *in, size_t size, char *out)
{
    char *start = out;
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        Bytes16 bytes = load16(in + i);
        // All ones in every stripped byte, zero in every kept one.
        auto stripped = reinterpret_cast<Words2>((bytes == '\n') | (bytes == ' '));
        unsigned low = halfMask(stripped[0]);
        unsigned high = halfMask(stripped[1]);
        Words2 packed = reinterpret_cast<Words2>(bytes) & ~stripped;
        packed = moveDown(packed, stepMoves(low, high, 0), 1);
        packed = moveDown(packed, stepMoves(low, high, 1), 2);
        packed = moveDown(packed, stepMoves(low, high, 2), 4);
        uint64_t half = packed[0];
        std::memcpy(out, &half, 8);
        out += kPacking.kept[low];
        half = packed[1];
        std::memcpy(out, &half, 8);
        out += kPacking.kept[high];
    }
    return static_cast<size_t>(out - start) + stripBytes(in + i, size - i, out);
}

#if defined(__x86_64__)
namespace {

// Storing a group of 16 with nothing to strip as it stands pays only where
// nearly every group has nothing, as in a stretch of zeros. Where one byte
// in twenty is stripped, half the groups have some: the test guesses wrong
// half the time, and the scan ran slower than the portable path's. A piece
// whose first bytes have nothing to strip is taken to be of the first kind.
bool mostlyNothingToStrip(const char *in, size_t size)
{
    size_t look = size < 256 ? size : 256;
    return std::memchr(in, '\n', look) == nullptr && std::memchr(in, ' ', look) == nullptr;
}

}  // namespace

__attribute__((target("ssse3"))) size_t stripVector(const char *in, size_t size, char *out)
{
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i eight = _mm_set1_epi8(8);
    // A bit that no group's mask has, where groups are not to be taken as
    // they stand: the one test below then never passes, and never misleads.
    const unsigned notAsTheyStand = mostlyNothingToStrip(in, size) ? 0 : 0x10000;
    char *start = out;
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        __m128i stripped = _mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, space));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stripped));
        if ((mask | notAsTheyStand) == 0) {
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
    found_ = containsMarker(data, n);
    kept_ = n < kCarry ? n : kCarry;
    std::memmove(data, data + n - kept_, kept_);
}
