// Benchmark of correct_text with the shipped dictionary on drawing-like lines, in tokens per
// second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/dictionary.h"

namespace {

using ardel::ocr::TermDictionary;

std::string dictionary_path = ARDEL_DICTIONARY;

const TermDictionary& dictionary() {
    static const TermDictionary loaded = [] {
        std::ifstream file(dictionary_path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        auto result = ardel::ocr::load_dictionary(text);
        if (!file || !result) {
            std::fprintf(stderr, "cannot load %s: %s\n", dictionary_path.c_str(),
                         result ? "read failed" : result.error().c_str());
            std::exit(1);
        }
        return std::move(*result);
    }();
    return loaded;
}

// Lettering as it stands on sheets: notes, labels, title-block fields.
const char* const kLines[] = {
    "ALL INTERIOR PARTITIONS SHALL EXTEND TO UNDERSIDE OF STRUCTURE ABOVE",
    "CONTRACTOR SHALL VERIFY ALL DIMENSIONS IN FIELD PRIOR TO CONSTRUCTION",
    "TYPICAL WALL SECTION - SEE DETAIL 5/A-501",
    "FIRST FLOOR PLAN SCALE: 1/8\" = 1'-0\"",
    "GYPSUM BOARD ON METAL STUDS @ 16\" O.C.",
    "CONCRETE SLAB ON GRADE W/ 6 MIL VAPOR BARRIER OVER COMPACTED FILL",
    "STEEL BEAM W12x26 TYP. BEARING PLATE 3/4\" x 8\" x 1'-0\"",
    "EXISTING WALLS TO BE REMOVED, PATCH AND REPAIR AS REQUIRED",
    "PROVIDE BLOCKING FOR WALL MOUNTED EQUIPMENT (SEE INTERIOR ELEVATIONS)",
    "DRAWING NO. A-101 REV 3 DATE 12/01/2024 DRAWN BY: JS CHECKED BY: MK",
    "ROOF DRAIN RD-2 WITH OVERFLOW SCUPPER AT PARAPET, SLOPE 1/4\" PER FOOT",
    "Door Schedule - Hardware Set 3 - Fire Rated 90 min",
    "Bathroom 104 Kitchen 105 Bedroom 106 Living Room 107",
    "ELEV. 100'-0\" T.O. SLAB +3.150 FFL",
    "Façade elevation - north, 1:100",
};

// Near misses and known misreadings of words on sheets.
const char* const kMisreadings[] = {
    "CONCRTE",   "FOOTNG",       "INSULATlON", "PARTITON", "RNECHANICAL", "DRAVVING",  "cletail",
    "STRUCTRAL", "ELEVATON",     "Facade",     "BARRIR",   "GYPSM",       "SCHEDLE",   "WlNDOW",
    "FLASHNG",   "REINFORCMENT", "ALUMINUN",   "LANDNG",   "CORRIDR",     "HARDVVARE",
};

// Lines made by replacing a share of the words of the sheet lines by misreadings.
std::vector<std::string> mixed_lines(std::size_t count, int misread_percent) {
    std::mt19937 random(20240601);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string source = kLines[random() % std::size(kLines)];
        std::string line;
        std::size_t at = 0;
        while (at < source.size()) {
            const std::size_t end = std::min(source.find(' ', at), source.size());
            if (static_cast<int>(random() % 100) < misread_percent) {
                line += kMisreadings[random() % std::size(kMisreadings)];
            } else {
                line.append(source, at, end - at);
            }
            if (end < source.size()) line += ' ';
            at = end + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::size_t count_tokens(const std::vector<std::string>& lines) {
    std::size_t tokens = 0;
    for (const std::string& line : lines) {
        bool in_token = false;
        for (char c : line) {
            const bool space = c == ' ' || c == '\t' || c == '\n';
            if (!space && !in_token) ++tokens;
            in_token = !space;
        }
    }
    return tokens;
}

void run(benchmark::State& state, const std::vector<std::string>& lines) {
    const TermDictionary& terms = dictionary();
    const std::size_t tokens = count_tokens(lines);
    for (auto _ : state) {
        for (const std::string& line : lines) {
            std::string corrected = ardel::ocr::correct_text(terms, line);
            benchmark::DoNotOptimize(corrected);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens));
    state.counters["tokens_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * tokens), benchmark::Counter::kIsRate);
}

// Sheet lettering with one word in ten misread: the expected mix.
void BM_CorrectDrawingText(benchmark::State& state) {
    static const std::vector<std::string> lines = mixed_lines(2000, 10);
    run(state, lines);
}
BENCHMARK(BM_CorrectDrawingText);

// Clean lettering: exact terms, numbers and punctuation only.
void BM_CorrectCleanText(benchmark::State& state) {
    static const std::vector<std::string> lines = mixed_lines(2000, 0);
    run(state, lines);
}
BENCHMARK(BM_CorrectCleanText);

// Every word misread: the near-term search runs for nearly every token.
void BM_CorrectMisreadText(benchmark::State& state) {
    static const std::vector<std::string> lines = mixed_lines(2000, 100);
    run(state, lines);
}
BENCHMARK(BM_CorrectMisreadText);

// Words of four or more letters that are in no form in the dictionary: the full walk of
// the length buckets, without a match to stop it early.
void BM_CorrectUnknownWords(benchmark::State& state) {
    static const std::vector<std::string> lines = [] {
        std::mt19937 random(7);
        std::vector<std::string> out;
        for (int i = 0; i < 2000; ++i) {
            std::string line;
            for (int w = 0; w < 8; ++w) {
                const std::size_t length = 4 + random() % 9;
                for (std::size_t c = 0; c < length; ++c) {
                    line += static_cast<char>('A' + random() % 26);
                }
                line += ' ';
            }
            out.push_back(std::move(line));
        }
        return out;
    }();
    run(state, lines);
}
BENCHMARK(BM_CorrectUnknownWords);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An argument left after the benchmark's own flags names another dictionary file.
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [benchmark flags] [dictionary.json]\n", argv[0]);
        return 64;
    }
    if (argc == 2) dictionary_path = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
