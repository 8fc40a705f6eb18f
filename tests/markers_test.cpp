#include "xmservice/linux/markers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct MarkerCase {
    const char *name;
    std::string bytes;
    bool expected;
};

const MarkerCase kMarkerCases[] = {
    {"script marker", "..vantrel-init..", true},
    {"name marker", "..ximora..", true},
    {"script marker split by line feeds", "vantrel-\n\ninit", true},
    {"name marker split by a line feed", "xim\nora", true},
    {"spaces removed", "x i m o r a", true},
    {"space in place of the hyphen", "vantrel init", false},
    {"space in place of the hyphen, name marker too", "vantrel init ximora", true},
    {"capitalised", "Ximora VANTREL-INIT", false},
    {"carriage return kept", "xim\rora", false},
    {"tab kept", "xim\tora", false},
    {"NUL kept", std::string("xim\0ora", 7), false},
    {"empty", "", false},
    {"near misses", "ximor vantrel-ini", false},
};

bool scanInPieces(const std::string &bytes, size_t piece, Stripper stripper = strip)
{
    MarkerScanner scanner(stripper);
    for (size_t at = 0; at < bytes.size(); at += piece)
        scanner.feed(std::string_view(bytes).substr(at, piece));
    return scanner.found();
}

TEST(MarkerScanner, FindsMarkersAcrossEveryPieceBoundary)
{
    // This processor's best path, and the portable one that the agents of
    // other architectures take.
    for (Stripper stripper : {strip, stripPlain}) {
        for (const MarkerCase &c : kMarkerCases) {
            for (size_t piece = 1; piece <= c.bytes.size() + 1; piece++)
                EXPECT_EQ(scanInPieces(c.bytes, piece, stripper), c.expected)
                    << c.name << ", pieces of " << piece << (stripper == strip ? "" : ", portable path");
        }
    }
}

TEST(MarkerScanner, MarkerSplitByManyStrippedBytesAcrossPieces)
{
    // The stripped bytes pile up between the halves; what must be carried
    // over is cleaned bytes, not raw ones.
    std::string bytes = "vantrel" + std::string(5000, '\n') + std::string(3000, ' ') + "-init";
    std::mt19937 random(7);
    for (int round = 0; round < 50; round++) {
        MarkerScanner scanner;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t piece = 1 + random() % 700;
            scanner.feed(std::string_view(bytes).substr(at, piece));
            at += piece;
        }
        EXPECT_TRUE(scanner.found());
    }
}

TEST(MarkerScanner, FindsMarkersAtEveryPlaceAmongNearMisses)
{
    // Near misses that share a marker's first two bytes and its last, so the
    // search looks closer at them, around a marker at every place of the
    // 16-byte blocks that the search takes and of the tail after them.
    const std::string nearMisses = "xiiiiavaxxxxxxxxxtvantrel-ixitximxra";
    auto filler = [&nearMisses](size_t size, size_t phase) {
        std::string bytes;
        while (bytes.size() < size)
            bytes += nearMisses[(phase + bytes.size()) % nearMisses.size()];
        return bytes;
    };
    for (Stripper stripper : {strip, stripPlain}) {
        for (size_t before = 0; before < 48; before++) {
            for (size_t after = 0; after < 40; after += 3) {
                const std::string around = filler(before + after, before);
                EXPECT_FALSE(scanInPieces(around, around.size() + 1, stripper)) << before + after;
                for (const char *marker : {"vantrel-init", "ximora"}) {
                    std::string bytes = around.substr(0, before) + marker + around.substr(before);
                    for (size_t piece : {bytes.size(), size_t{7}})
                        EXPECT_TRUE(scanInPieces(bytes, piece, stripper))
                            << marker << " after " << before << ", pieces of " << piece;
                }
            }
        }
    }
}

// The rule itself, one byte at a time.
std::string stripped(const std::string &in)
{
    std::string out;
    for (char c : in) {
        if (c != '\n' && c != ' ')
            out += c;
    }
    return out;
}

std::string stripWith(Stripper stripper, const std::string &in)
{
    std::vector<char> out(in.size() + kStripSlack);
    size_t n = stripper(in.data(), in.size(), out.data());
    return std::string(out.data(), n);
}

std::vector<Stripper> everyStripper()
{
    std::vector<Stripper> strippers = {stripPlain};
    if (__builtin_cpu_supports("ssse3"))
        strippers.push_back(stripVector);
    return strippers;
}

TEST(Strip, EveryPatternOfStrippedBytesInABlock)
{
    // Each 16-byte block of the input strips another of the 65,536 sets of
    // its places; the kept bytes name their place, so a byte packed to the
    // wrong place shows. The vector path treats a piece that begins with
    // nothing to strip another way: the blocks come once after such a start.
    for (const std::string &start : {std::string(), std::string(256, 's')}) {
        std::string in = start;
        for (unsigned set = 0; set < 65536; set++) {
            for (unsigned i = 0; i < 16; i++)
                in += (set & (1u << i)) != 0 ? (i % 2 == 0 ? '\n' : ' ') : static_cast<char>('a' + i);
        }
        const std::string expected = stripped(in);
        for (Stripper stripper : everyStripper())
            EXPECT_EQ(stripWith(stripper, in), expected)
                << (stripper == stripPlain ? "portable" : "vector") << ", start of " << start.size();
    }
}

TEST(Strip, PlainRemovesExactlyLineFeedsAndSpacesOfEveryByteValue)
{
    std::string in;
    for (int round = 0; round < 3; round++) {
        for (unsigned c = 0; c < 256; c++)
            in += static_cast<char>(c);
    }
    std::string expected;
    for (char c : in) {
        if (c != '\n' && c != ' ')
            expected += c;
    }
    std::vector<char> out(in.size() + kStripSlack);
    size_t n = stripPlain(in.data(), in.size(), out.data());
    EXPECT_EQ(std::string(out.data(), n), expected);
}

TEST(Strip, EveryStripperFollowsTheRuleOnEveryLengthAndMix)
{
    // Density 4 strips every byte: runs of stripped bytes of every length,
    // across blocks, and tails of every length after them.
    std::mt19937 random(3);
    const char alphabet[] = {'\n', ' ', 'a', '\0', '\r', '\t', 'x', static_cast<char>(0xff)};
    for (size_t size = 0; size < 300; size++) {
        for (unsigned density = 0; density <= 4; density++) {
            std::string in(size, 'a');
            for (char &c : in)
                c = random() % 4 < density ? alphabet[random() % 2] : alphabet[random() % 8];
            for (Stripper stripper : everyStripper())
                ASSERT_EQ(stripWith(stripper, in), stripped(in))
                    << size << ", " << (stripper == stripPlain ? "portable" : "vector");
        }
    }
}

}  // namespace
