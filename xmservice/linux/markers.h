#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Room that the strippers may write past their output.
inline constexpr size_t kStripSlack = 16;

// Copy size bytes from in to out, leaving out every line feed and space;
// answer how many were written. out must hold size + kStripSlack bytes.
size_t stripPlain(const char *in, size_t size, char *out);  // portable
#if defined(__x86_64__)
size_t stripVector(const char *in, size_t size, char *out);  // needs SSSE3
#endif
size_t strip(const char *in, size_t size, char *out);  // the best this processor runs
using Stripper = size_t (*)(const char *in, size_t size, char *out);

// Looks for either marker in a stream of bytes fed in pieces of any size,
// with every line feed and space removed first.
class MarkerScanner {
public:
    // A benchmark or test may choose the stripper; the agent uses strip.
    explicit MarkerScanner(Stripper stripper = strip) : strip_(stripper) {}
    void feed(std::string_view bytes);
    bool found() const { return found_; }

private:
    Stripper strip_;
    std::string work_;  // the cleaned tail of the last piece, then the next piece
    size_t kept_ = 0;   // how much of work_ is that tail
    bool found_ = false;
};
