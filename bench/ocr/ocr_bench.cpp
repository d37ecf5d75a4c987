// OCR benchmark: draws two sets of drawing-like tiles with ground truth, then measures in one
// run ardel-ocr (one process for every tile, as the desktop program runs it) and Tesseract 5
// (one process per tile on one thread) on the same tiles: character error rate and word recall
// overall, per typeface family, per kind of tile and clean or spoiled, and the batch wall time.
// With --memory, the peak resident memory of ardel-ocr over growing batches of large tiles.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>

#include "render.h"
#include "score.h"
#include "tiles.h"

// environ is the POSIX process environment; run copies its entries after the extra ones to build
// each child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ardel;
using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, which adjustments of the wall clock cannot move: a start
// 1.5 s ago gives 1.5.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least disturbed of the repeats: on a shared machine the other runs only add noise.
double best(const std::vector<double>& v) {
    // An empty list gives 0 instead of dereferencing end(). This happens for tesseract's times
    // when tesseract was not run.
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Defaults come from build-time macros; main overwrites them from the command line.
struct Options {
    fs::path out = fs::path(ARDEL_SOURCE_DIR) / "bench/out/ocr";
    fs::path program = ARDEL_OCR_PROGRAM;
    fs::path resources = ARDEL_OCR_RESOURCES;
    // main keeps this at 2 or more, and wide_tiles at 1 or more.
    int tiles = 64;        // of the first set
    int wide_tiles = 108;  // of the second set
    // "base", "wide" or "both"; bench_main skips a set whose name matches neither this nor "both",
    // so any other value measures no set.
    std::string set = "both";
    // main keeps this at 1 or more; measure_set reports the fastest of these runs.
    int repeat = 3;
    bool tesseract = true;
    // When set, bench_main runs only measure_memory and draws no scored tiles.
    bool memory = false;
};

// status stays -1 when the pipe or the spawn failed, or when the child ended by a signal. out is
// the child's whole standard output. seconds runs from the spawn to the reaping.
struct Run {
    int status = -1;
    std::string out;
    double seconds = 0;
};

// Runs a program with its standard output captured and its standard error discarded, with
// `extra_env` ("NAME=value") added to this process's environment, replacing the same names.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    Run result;
    int pipe_fds[2];
    // Without a pipe nothing is spawned, and the caller sees status -1 and 0 seconds.
    if (pipe(pipe_fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The child drops its copy of the read end, so only the parent reads the pipe.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // Standard error goes to /dev/null, so the child's diagnostics never mix into the captured
    // report.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // posix_spawnp takes non-const char*. The pointers refer to `args`, which outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The added variables come first: getenv takes the first entry of a name, so they win over
    // the same names inherited from this process.
    std::vector<char*> envp;
    for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
    // Only pointers are copied; the strings stay owned by this process's environment during the
    // spawn.
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawnp searches PATH when argv[0] has no slash, so "tesseract" and "/usr/bin/time"
    // both work.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading. Otherwise read never sees end of file,
    // because a writer would stay open after the child exits.
    close(pipe_fds[1]);
    if (rc == 0) {
        char buffer[65536];
        ssize_t n;
        // The output is drained before waitpid. A child that fills the pipe buffer would block
        // forever if the parent waited first.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            result.out.append(buffer, std::size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal reports -1, the same as a failed spawn.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The time covers the spawn, the child's whole run and the drain, so for the OCR program it is
    // the batch wall time.
    result.seconds = since(start);
    close(pipe_fds[0]);
    return result;
}

// Formats a fraction as a percentage with one decimal in a field of five: 0.1234 gives " 12.3 %".
std::string percent(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%5.1f %%", 100 * v);
    return b;
}
// Flattens one image of the JSON report into its words, line by line in report order. at() throws
// when a key is missing, so a malformed report ends the benchmark.
std::vector<bench::FoundWord> words_of_report(const nlohmann::json& image) {
    std::vector<bench::FoundWord> words;
    for (const auto& line : image.at("lines"))
        for (const auto& w : line.at("words")) {
            const auto& b = w.at("bbox");
            words.push_back({w.at("text").get<std::string>(),
                             {b.at("x0").get<float>(), b.at("y0").get<float>(),
                              b.at("x1").get<float>(), b.at("y1").get<float>()}});
        }
    return words;
}

// Tesseract's TSV: level, page, block, paragraph, line, word, left, top, width, height, conf, text.
std::vector<std::vector<bench::FoundWord>> words_of_tesseract(const std::string& tsv,
                                                              std::size_t pages) {
    // One list per page; the TSV numbers its pages from 1.
    std::vector<std::vector<bench::FoundWord>> out(pages);
    std::istringstream in(tsv);
    std::string row;
    while (std::getline(in, row)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Each tab ends a field. The text after the last tab is pushed after the loop, so a row
        // with 11 tabs yields 12 fields.
        for (std::size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(row.substr(start, tab - start));
        f.push_back(row.substr(start));
        // Only level-5 rows are words. The header row and the page, block, paragraph and line rows
        // are skipped, and so are rows too short to carry text.
        if (f.size() < 12 || f[0] != "5") continue;
        std::string text = f[11];
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        std::size_t page = std::size_t(std::stoul(f[1]));
        // Pages outside 1..pages are dropped; measure_set passes 1, since each tesseract run reads
        // one image.
        if (page < 1 || page > pages) continue;
        // The TSV gives left, top, width and height, which become corners: left 10 and width 30
        // give x0 10 and x1 40.
        float x = std::stof(f[6]), y = std::stof(f[7]), w = std::stof(f[8]), h = std::stof(f[9]);
        out[page - 1].push_back({text, {x, y, x + w, y + h}});
    }
    return out;
}

// truth[i] and paths[i] describe the same tile, in drawing order.
struct TileSet {
    std::string name;  // "base" or "wide"
    std::vector<bench::Tile> truth;
    std::vector<std::string> paths;
};

// Draws a set's tiles into `dir` and writes their ground truth beside them.
std::optional<TileSet> draw_set(const std::string& name, int count, const fs::path& dir) {
    fs::create_directories(dir);
    TileSet set{name, {}, {}};
    nlohmann::json truth_json = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        ocr::testing::Canvas canvas(1024, 1024);
        // Each tile gets a fresh 1024 x 1024 canvas. The name "base" selects the first generator;
        // any other name selects the wide one.
        bench::Tile tile =
            name == "base" ? bench::draw_tile(i, canvas) : bench::draw_wide_tile(i, canvas);
        char file[32];
        // Tile 7 becomes "tile-007.png", so file names sort in index order.
        std::snprintf(file, sizeof file, "tile-%03d.png", i);
        const std::string path = (dir / file).string();
        // Clean tiles are written straight from the canvas. Spoiled ones go through OpenCV, which
        // stores pixels as BGR, so the channels are swapped before degrade and imwrite.
        if (tile.degraded.empty()) {
            if (!canvas.write_png(path)) return std::nullopt;
        } else {
            auto rgb = canvas.rgb();
            cv::Mat bgr;
            // The Mat wraps rgb's buffer without copying; cvtColor writes a separate bgr image, so
            // rgb only has to live through this call.
            cv::cvtColor(cv::Mat(int(rgb.height), int(rgb.width), CV_8UC3, rgb.pixels.data()), bgr,
                         cv::COLOR_RGB2BGR);
            // degrade may turn the image and record the skew and centre in `tile`. It runs before
            // the tile is moved into set.truth, where score_tile reads them.
            bench::degrade(i, bgr, tile);
            if (!cv::imwrite(path, bgr)) return std::nullopt;
        }
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& l : tile.labels)
            labels.push_back({{"text", l.text},
                              {"turn", l.turn},
                              {"box", {l.box.x0, l.box.y0, l.box.x1, l.box.y1}}});
        // The image is named by file only, beside truth.json. Boxes are [x0, y0, x1, y1] in the
        // drawn tile's pixels.
        truth_json.push_back({{"image", file},
                              {"kind", tile.kind},
                              {"family", tile.family},
                              {"degraded", tile.degraded},
                              {"labels", labels}});
        set.truth.push_back(std::move(tile));
        set.paths.push_back(path);
    }
    // truth.json is written only after every tile was written; an earlier failure returns without
    // it.
    std::ofstream(dir / "truth.json") << truth_json.dump(1) << "\n";
    return set;
}

// Scores by group: overall, per family, per kind of tile, clean or spoiled.
struct Breakdown {
    bench::Score all;
    std::map<std::string, bench::Score> family, kind, condition;
    std::size_t words_on_empty = 0;  // words found on tiles without lettering

    // One tile's score is added to four tallies. Sums of counts, not averages of ratios, so a
    // group's CER weighs each tile by its characters.
    void add(const bench::Tile& tile, const bench::Score& score, std::size_t found_words) {
        all += score;
        family[tile.family] += score;
        kind[tile.kind] += score;
        condition[tile.degraded.empty() ? "clean" : "degraded"] += score;
        // Only empty tiles feed this count; score_tile has already counted such words as errors
        // against zero truth characters.
        if (tile.kind == "empty") words_on_empty += found_words;
    }
};

struct SetResult {
    Breakdown ardel, tesseract;
    double ardel_seconds = 0;      // one ardel-ocr run over every tile, fastest repeat
    double tesseract_seconds = 0;  // one tesseract per tile, one thread, in turn; fastest repeat
    bool have_tesseract = false;
};

SetResult measure_set(const TileSet& set, const Options& opt, const fs::path& out) {
    SetResult result;
    // Both models and the alphabet come from the resources directory.
    const std::string det = (opt.resources / "text-detection.onnx").string();
    const std::string rec = (opt.resources / "text-rec-de-vi.onnx").string();
    const std::string alphabet_path = (opt.resources / "alphabet.txt").string();
    std::vector<std::string> args{
        opt.program.string(), "--alphabet", alphabet_path, "--rec-model", rec,
        "--detect-model",     det,          "--no-dict",   "--min-text",  "0"};
    // Every tile path follows the options, so a single process reads the whole set.
    args.insert(args.end(), set.paths.begin(), set.paths.end());
    // Tesseract columns appear only when it was asked for and `tesseract --version` exits with 0.
    result.have_tesseract = opt.tesseract && run({"tesseract", "--version"}).status == 0;

    // The two peers take turns, so that both see the same load on a shared machine.
    std::vector<double> ardel_times, tesseract_times;
    // Only the last repeat's outputs are scored; every repeat's time is kept.
    Run ardel_last;
    std::vector<std::string> tesseract_last(set.paths.size());
    for (int r = 0; r < opt.repeat; ++r) {
        ardel_last = run(args);
        ardel_times.push_back(ardel_last.seconds);
        if (!result.have_tesseract) continue;
        double total = 0;
        for (std::size_t t = 0; t < set.paths.size(); ++t) {
            // Page segmentation mode 11 looks for sparse text. The output base "stdout" and the
            // "tsv" config send word rows to standard output.
            Run one = run({"tesseract", set.paths[t], "stdout", "--psm", "11", "tsv"},
                          {"OMP_THREAD_LIMIT=1"});
            // Each tile's time includes starting a tesseract process, so the sum is the batch cost
            // of one process per tile.
            total += one.seconds;
            tesseract_last[t] = std::move(one.out);
        }
        tesseract_times.push_back(total);
    }
    result.ardel_seconds = best(ardel_times);
    result.tesseract_seconds = best(tesseract_times);
    // When the OCR program fails, neither breakdown is filled, tesseract's included, though both
    // times are kept.
    if (ardel_last.status != 0) {
        std::cerr << "ardel-ocr ended with " << ardel_last.status << "\n";
        return result;
    }

    // nlohmann's parse throws on output that is not JSON; nothing here catches it.
    auto report = nlohmann::json::parse(ardel_last.out);
    // The pointers refer into `report`, which lives until this function returns.
    std::map<std::string, const nlohmann::json*> by_path;
    for (const auto& image : report.at("images"))
        by_path[image.at("image").get<std::string>()] = &image;
    std::ofstream misses_log(out / (set.name + "-misses.txt"));
    for (std::size_t t = 0; t < set.paths.size(); ++t) {
        std::vector<bench::FoundWord> words;
        // The report's "image" must equal the path string as it was passed. A tile absent from the
        // report is scored with no words, so all its labels count as misses.
        if (auto it = by_path.find(set.paths[t]); it != by_path.end())
            words = words_of_report(*it->second);
        std::vector<std::string> misses;
        result.ardel.add(set.truth[t], bench::score_tile(set.truth[t], words, &misses),
                         words.size());
        for (const auto& m : misses)
            misses_log << fs::path(set.paths[t]).filename().string() << " ["
                       << set.truth[t].family
                       << (set.truth[t].degraded.empty() ? "" : ", " + set.truth[t].degraded)
                       << "]: " << m << "\n";
        if (result.have_tesseract) {
            // Each tesseract output holds one image, so only page 1 is kept.
            auto pages = words_of_tesseract(tesseract_last[t], 1);
            result.tesseract.add(set.truth[t], bench::score_tile(set.truth[t], pages[0]),
                                 pages[0].size());
        }
    }
    return result;
}

void print_breakdown(const SetResult& r) {
    // Prints the name, the ground-truth word count, then CER and recall. Tesseract's pair follows
    // only when `t` is given.
    auto line = [&](const std::string& name, const bench::Score& a, const bench::Score* t) {
        std::printf("  %-24s %6zu  %s  %s", name.c_str(), a.truth_words, percent(a.cer()).c_str(),
                    percent(a.recall()).c_str());
        if (t) std::printf("   |  %s  %s", percent(t->cer()).c_str(), percent(t->recall()).c_str());
        std::printf("\n");
    };
    auto group = [&](const char* title, const std::map<std::string, bench::Score>& a,
                     const std::map<std::string, bench::Score>& t) {
        std::printf("  %s\n", title);
        // Rows follow the OCR program's groups; a group only tesseract has is not printed.
        for (const auto& [name, score] : a) {
            auto it = t.find(name);
            line("  " + name, score, r.have_tesseract && it != t.end() ? &it->second : nullptr);
        }
    };
    std::printf("  %-24s %6s  %-7s  %-7s   |  tesseract: CER, recall\n", "", "words", "CER",
                "recall");
    line("all", r.ardel.all, r.have_tesseract ? &r.tesseract.all : nullptr);
    group("per family", r.ardel.family, r.tesseract.family);
    group("per kind of tile", r.ardel.kind, r.tesseract.kind);
    group("clean or spoiled", r.ardel.condition, r.tesseract.condition);
    std::printf("  words on text-free tiles: %zu", r.ardel.words_on_empty);
    if (r.have_tesseract) std::printf("   |  tesseract %zu", r.tesseract.words_on_empty);
    std::printf("\n");
    if (r.have_tesseract)
        std::printf("  batch wall time: ardel-ocr %.2f s, tesseract (a process per tile, one "
                    "thread) %.2f s: %.2f x tesseract's\n",
                    r.ardel_seconds, r.tesseract_seconds, r.ardel_seconds / r.tesseract_seconds);
    else
        std::printf("  batch wall time: ardel-ocr %.2f s\n", r.ardel_seconds);
}

// The family, kind and condition keys exist only when their maps have entries.
nlohmann::json breakdown_json(const Breakdown& b) {
    auto score = [](const bench::Score& s) {
        return nlohmann::json{{"cer", s.cer()}, {"word_recall", s.recall()}, {"words", s.truth_words}};
    };
    nlohmann::json j{{"all", score(b.all)}, {"words_on_empty_tiles", b.words_on_empty}};
    for (const auto& [k, v] : b.family) j["family"][k] = score(v);
    for (const auto& [k, v] : b.kind) j["kind"][k] = score(v);
    for (const auto& [k, v] : b.condition) j["condition"][k] = score(v);
    return j;
}

// Peak resident memory of ardel-ocr over growing batches of 2048 x 1024 tiles.
int measure_memory(const Options& opt) {
    const fs::path dir = opt.out / "memory";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    // 64 wide images, each two 1024 x 1024 tiles side by side. Image i joins wide tiles 2i and
    // 2i+1, so its halves differ.
    for (int i = 0; i < 64; ++i) {
        cv::Mat halves[2];
        for (int h = 0; h < 2; ++h) {
            ocr::testing::Canvas canvas(1024, 1024);
            // The returned truth is ignored; only the picture is needed.
            bench::draw_wide_tile(2 * i + h, canvas);
            auto rgb = canvas.rgb();
            cv::cvtColor(cv::Mat(int(rgb.height), int(rgb.width), CV_8UC3, rgb.pixels.data()),
                         halves[h], cv::COLOR_RGB2BGR);
        }
        cv::Mat wide;
        // 1024 + 1024 columns give 2048 x 1024.
        cv::hconcat(halves[0], halves[1], wide);
        char file[32];
        std::snprintf(file, sizeof file, "wide-%02d.png", i);
        paths.push_back((dir / file).string());
        cv::imwrite(paths.back(), wide);
    }
    const std::string det = (opt.resources / "text-detection.onnx").string();
    const std::string rec = (opt.resources / "text-rec-de-vi.onnx").string();
    const std::string alphabet_path = (opt.resources / "alphabet.txt").string();
    std::printf("peak resident memory of ardel-ocr on 2048 x 1024 tiles (/usr/bin/time -v):\n");
    // Each batch is the first n images, so the peaks show how memory grows with batch size.
    for (int n : {1, 8, 64}) {
        // -o sends time's report to a file, which keeps the OCR program's standard output alone on
        // the pipe.
        std::vector<std::string> args{"/usr/bin/time", "-v", "-o", (dir / "time.txt").string(),
                                      opt.program.string(), "--alphabet", alphabet_path,
                                      "--rec-model", rec, "--detect-model", det, "--no-dict"};
        args.insert(args.end(), paths.begin(), paths.begin() + n);
        Run r = run(args);
        std::ifstream in(dir / "time.txt");
        std::string row, rss = "?";
        // The label is 36 characters long, so the value starts right after it. When no such line
        // exists, rss stays "?".
        while (std::getline(in, row))
            if (auto at = row.find("Maximum resident set size (kbytes): "); at != std::string::npos)
                rss = row.substr(at + 36);
        std::printf("  %2d tiles: %s kB, %.2f s, exit %d\n", n, rss.c_str(), r.seconds, r.status);
    }
    return 0;
}

// Sets run in the fixed order base, then wide. Each is drawn, measured and printed before the next
// starts.
int bench_main(const Options& opt) {
    if (opt.memory) return measure_memory(opt);
    nlohmann::json results;
    for (const std::string name : {"base", "wide"}) {
        if (opt.set != "both" && opt.set != name) continue;
        const int count = name == "base" ? opt.tiles : opt.wide_tiles;
        auto set = draw_set(name, count, opt.out / (name + "-tiles"));
        if (!set) {
            std::cerr << "cannot write the " << name << " tiles\n";
            return 1;
        }
        SetResult r = measure_set(*set, opt, opt.out);
        std::printf("\n%s set: %zu tiles of 1024 x 1024, fastest of %d repeats\n", name.c_str(),
                    set->paths.size(), opt.repeat);
        print_breakdown(r);
        // Results are keyed by set name; tesseract's entries are added only when it ran.
        results[name] = {{"tiles", set->paths.size()},
                         {"ardel_ocr", breakdown_json(r.ardel)},
                         {"ardel_ocr_seconds", r.ardel_seconds}};
        if (r.have_tesseract) {
            results[name]["tesseract"] = breakdown_json(r.tesseract);
            results[name]["tesseract_seconds"] = r.tesseract_seconds;
        }
    }
    // Written once, after every set, replacing any earlier results.json.
    std::ofstream(opt.out / "results.json") << results.dump(2) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value by advancing i. A flag at the end with no value
        // exits with 64.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(64);
            }
            return argv[++i];
        };
        if (a == "--out") {
            opt.out = value();
        } else if (a == "--program") {
            opt.program = value();
        } else if (a == "--resources") {
            opt.resources = value();
        } else if (a == "--tiles") {
            // atoi gives 0 for text that is not a number, so such input becomes the floor of 2.
            opt.tiles = std::max(2, std::atoi(value().c_str()));
        } else if (a == "--wide-tiles") {
            opt.wide_tiles = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--set") {
            opt.set = value();
        } else if (a == "--memory") {
            opt.memory = true;
        } else if (a == "--repeat") {
            opt.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--no-tesseract") {
            opt.tesseract = false;
        } else {
            std::cerr
                << "usage: ocr_bench [--out DIR] [--program PATH] [--resources DIR] [--tiles N]"
                   " [--wide-tiles N] [--set base|wide|both] [--repeat N] [--no-tesseract]"
                   " [--memory]\n";
            return 64;
        }
    }
    return bench_main(opt);
}
