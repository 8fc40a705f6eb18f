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

TEST(Strip, VectorAndPlainAgreeOnEveryLengthAndMix)
{
    if (!__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "this processor has no SSSE3";
    std::mt19937 random(3);
    const char alphabet[] = {'\n', ' ', 'a', '\0', '\r', '\t', 'x', static_cast<char>(0xff)};
    for (size_t size = 0; size < 300; size++) {
        for (int density = 0; density < 4; density++) {
            std::string in(size, 'a');
            for (char &c : in)
                c = random() % 4 < static_cast<unsigned>(density) ? alphabet[random() % 2] : alphabet[random() % 8];
            std::vector<char> plain(size + kStripSlack), vector(size + kStripSlack);
            size_t n = stripPlain(in.data(), size, plain.data());
            ASSERT_EQ(stripVector(in.data(), size, vector.data()), n) << size;
            ASSERT_EQ(std::string(plain.data(), n), std::string(vector.data(), n)) << size;
        }
    }
}

}  // namespace
