// Benchmark of the strict base64 decoder on valid text, in input bytes per second.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ardel/base64.h"
#include "base64_reference.h"

namespace {

// Valid text of `length` characters (a multiple of four) encoding random bytes, made once per
// length. Random bytes use the whole alphabet evenly, as compressed drawing files do.
const std::string& valid_text(std::size_t length) {
    static std::map<std::size_t, std::string> made;
    auto [it, fresh] = made.try_emplace(length);
    if (fresh) {
        std::vector<std::uint8_t> bytes(length / 4 * 3);
        std::mt19937_64 random(20240611);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        it->second = ardel::testing::encode_base64_reference(bytes);
    }
    return it->second;
}

// Where the returned vector's memory comes from. Fresh: from the kernel on every call, as a
// program decoding one drawing gets it (glibc maps blocks this large anew and unmaps them when
// freed), so each call pays the first touch of every page. Reused: from memory the process has
// touched before (large blocks kept on glibc's heap), which leaves the decoder's own cost.
enum Memory : std::int64_t { kFresh = 0, kReused = 1 };

void use_memory(Memory memory) {
    if (memory == kReused) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    } else {
        mallopt(M_MMAP_MAX, 65536);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
}

template <auto Decode>
void decode(benchmark::State& state) {
    const std::string& text = valid_text(static_cast<std::size_t>(state.range(0)));
    use_memory(static_cast<Memory>(state.range(1)));
    // One call first, so a reused block exists before timing starts.
    if (auto bytes = Decode(text); !bytes) state.SkipWithError(bytes.error().c_str());
    for (auto _ : state) {
        auto bytes = Decode(text);
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The decoder used by the programs.
void BM_Decode(benchmark::State& state) { decode<ardel::decode_base64>(state); }
// The plainly written decoder the tests check it against, for comparison.
void BM_DecodeReference(benchmark::State& state) {
    decode<ardel::testing::decode_base64_reference>(state);
}

// What the returned vector costs on its own: allocating and zero-filling the decoded size
// (a std::vector cannot be sized without value-initialising its bytes).
void BM_ZeroFilledOutput(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) / 4 * 3;
    use_memory(static_cast<Memory>(state.range(1)));
    benchmark::DoNotOptimize(std::vector<std::uint8_t>(size).data());
    for (auto _ : state) {
        std::vector<std::uint8_t> out(size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 270 MB is the text of a drawing of about 200 MiB; 64 KiB stays in the core's cache.
constexpr std::int64_t kDrawing = 270'000'000;
constexpr std::int64_t kSmall = 64 * 1024;

void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "reused"});
    b->Args({kSmall, kFresh})->Args({kDrawing, kFresh})->Args({kDrawing, kReused});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Decode)->Apply(cases);
BENCHMARK(BM_DecodeReference)->Apply(cases);
BENCHMARK(BM_ZeroFilledOutput)
    ->ArgNames({"bytes", "reused"})
    ->Args({kDrawing, kFresh})
    ->Args({kDrawing, kReused})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
