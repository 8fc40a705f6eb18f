#include "xmservice/linux/disc.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Disc-like bytes: mostly binary, with the line feeds and spaces the
// scanner strips, perMille of them in a thousand, and no marker, so every
// byte is examined: the letters end before the v and the x that begin them.
std::string discBytes(size_t size, unsigned perMille)
{
    std::mt19937 random(1);
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        unsigned r = random() % 2000;
        c = r < perMille ? '\n' : r < 2 * perMille ? ' ' : static_cast<char>('a' + random() % 21);
    }
    return bytes;
}

void ScanTenMegabytes(benchmark::State &state, Stripper stripper, unsigned perMille)
{
    const std::string bytes = discBytes(kDiscSizeLimit - 1, perMille);
    const size_t piece = 64 * 1024;
    for (auto _ : state) {
        MarkerScanner scanner(stripper);
        for (size_t at = 0; at < bytes.size(); at += piece)
            scanner.feed(std::string_view(bytes).substr(at, piece));
        benchmark::DoNotOptimize(scanner.found());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The x86-64 agent's path and the one every other architecture's agent
// takes, over three mixes: one byte in eight stripped; one in twenty, where
// about half the groups of 16 have a byte to strip; and none, as in a
// disc's stretches of zeros.
#define SCAN(name, stripper, perMille)                                                                                 \
    BENCHMARK_CAPTURE(ScanTenMegabytes, name, stripper, perMille)                                                      \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Repetitions(5)                                                                                               \
        ->ReportAggregatesOnly(true)
SCAN(vector, stripVector, 125);
SCAN(portable, stripPlain, 125);
SCAN(vector_sparse, stripVector, 50);
SCAN(portable_sparse, stripPlain, 50);
SCAN(vector_none, stripVector, 0);
SCAN(portable_none, stripPlain, 0);

}  // namespace

BENCHMARK_MAIN();
