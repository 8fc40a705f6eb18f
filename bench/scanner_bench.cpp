#include "xmservice/linux/disc.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Disc-like bytes: mostly binary, with the line feeds and spaces the
// scanner strips, and no marker, so every byte is examined.
std::string discBytes(size_t size)
{
    std::mt19937 random(1);
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        unsigned r = random() % 16;
        c = r == 0 ? '\n' : r == 1 ? ' ' : static_cast<char>('a' + random() % 26);
    }
    return bytes;
}

void ScanTenMegabytes(benchmark::State &state, Stripper stripper)
{
    const std::string bytes = discBytes(kDiscSizeLimit - 1);
    const size_t piece = 64 * 1024;
    for (auto _ : state) {
        MarkerScanner scanner(stripper);
        for (size_t at = 0; at < bytes.size(); at += piece)
            scanner.feed(std::string_view(bytes).substr(at, piece));
        benchmark::DoNotOptimize(scanner.found());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// The x86-64 agent's path, and the one every other architecture's agent takes.
BENCHMARK_CAPTURE(ScanTenMegabytes, vector, stripVector)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(ScanTenMegabytes, portable, stripPlain)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
