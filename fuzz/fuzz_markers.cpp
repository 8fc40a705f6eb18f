// The marker scanner, fed in pieces cut where the input says, against the
// plain rule: drop every line feed and space, then look for either marker.
#include "xmservice/linux/markers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool reference(const std::string &bytes)
{
    std::string cleaned;
    for (char c : bytes) {
        if (c != '\n' && c != ' ')
            cleaned += c;
    }
    return cleaned.find("vantrel-init") != std::string::npos || cleaned.find("ximora") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the piece sizes; the rest is the disc.
    unsigned seed = data[0] | (data[1] << 8);
    std::string bytes(reinterpret_cast<const char *>(data + 2), size - 2);

    MarkerScanner scanner;
    size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 40;
        scanner.feed(std::string_view(bytes).substr(at, piece));
        at += piece;
    }
    if (scanner.found() != reference(bytes))
        std::abort();

    std::vector<char> plain(bytes.size() + kStripSlack), vector(bytes.size() + kStripSlack);
    size_t n = stripPlain(bytes.data(), bytes.size(), plain.data());
    if (__builtin_cpu_supports("ssse3") && (stripVector(bytes.data(), bytes.size(), vector.data()) != n ||
                                            std::string(plain.data(), n) != std::string(vector.data(), n)))
        std::abort();
    return 0;
}
