// OCR benchmark: draws drawing-like tiles with ground truth, then measures in one run
// (a) the ardel-ocr program end to end, (b) the time inside its two networks alone and
// (c) Tesseract 5 on the same tiles, with character error rate and word recall.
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
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "engine/network.h"
#include "lib/unicode_text.h"
#include "render.h"
#include "score.h"
#include "tiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ardel;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least disturbed of the repeats: on a shared machine the other runs only add noise.
double best(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

struct Options {
    fs::path out = fs::path(ARDEL_SOURCE_DIR) / "bench/out/ocr";
    fs::path program = ARDEL_OCR_PROGRAM;
    fs::path resources = ARDEL_OCR_RESOURCES;
    int tiles = 64;
    int repeat = 3;
    bool tesseract = true;
};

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
    if (pipe(pipe_fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The added variables come first: getenv takes the first entry of a name, so they win over
    // the same names inherited from this process.
    std::vector<char*> envp;
    for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            result.out.append(buffer, std::size_t(n));
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.seconds = since(start);
    close(pipe_fds[0]);
    return result;
}

// Counts the time spent in a network's runs.
class TimedNetwork final : public ocr::engine::Network {
  public:
    TimedNetwork(std::unique_ptr<Network> inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    std::vector<std::int64_t> input_shape() const override { return inner_->input_shape(); }
    std::expected<ocr::engine::Tensor, std::string> run(
        const ocr::engine::Tensor& input) const override {
        auto start = Clock::now();
        auto out = inner_->run(input);
        seconds_ += since(start);
        return out;
    }

  private:
    std::unique_ptr<Network> inner_;
    double& seconds_;
};

struct Measured {
    double per_tile = 0;  // seconds per tile after model load
    double startup = 0;   // seconds for starting and loading, where measured
    bench::Score score;
    std::vector<bench::Score> per_tile_scores;
};

std::string percent(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%5.1f %%", 100 * v);
    return b;
}
std::string seconds(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%6.3f s", v);
    return b;
}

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
    std::vector<std::vector<bench::FoundWord>> out(pages);
    std::istringstream in(tsv);
    std::string row;
    while (std::getline(in, row)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(row.substr(start, tab - start));
        f.push_back(row.substr(start));
        if (f.size() < 12 || f[0] != "5") continue;
        std::string text = f[11];
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        std::size_t page = std::size_t(std::stoul(f[1]));
        if (page < 1 || page > pages) continue;
        float x = std::stof(f[6]), y = std::stof(f[7]), w = std::stof(f[8]), h = std::stof(f[9]);
        out[page - 1].push_back({text, {x, y, x + w, y + h}});
    }
    return out;
}

int bench_main(const Options& opt) {
    const fs::path tile_dir = opt.out / "tiles";
    fs::create_directories(tile_dir);

    // ---- tiles ----
    std::vector<bench::Tile> truth;
    std::vector<std::string> paths;
    nlohmann::json truth_json = nlohmann::json::array();
    for (int i = 0; i < opt.tiles; ++i) {
        ocr::testing::Canvas canvas(1024, 1024);
        truth.push_back(bench::draw_tile(i, canvas));
        char name[32];
        std::snprintf(name, sizeof name, "tile-%02d.png", i);
        paths.push_back((tile_dir / name).string());
        if (!canvas.write_png(paths.back())) {
            std::cerr << "cannot write " << paths.back() << "\n";
            return 1;
        }
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& l : truth.back().labels)
            labels.push_back({{"text", l.text},
                              {"turn", l.turn},
                              {"box", {l.box.x0, l.box.y0, l.box.x1, l.box.y1}}});
        truth_json.push_back({{"image", name}, {"kind", truth.back().kind}, {"labels", labels}});
    }
    std::ofstream(tile_dir / "truth.json") << truth_json.dump(1) << "\n";
    std::size_t label_count = 0, turned = 0;
    for (const auto& t : truth)
        for (const auto& l : t.labels) {
            ++label_count;
            turned += l.turn != 0;
        }

    const std::string det = (opt.resources / "text-detection.onnx").string();
    const std::string rec = (opt.resources / "text-rec-de-vi.onnx").string();
    const std::string alphabet_path = (opt.resources / "alphabet.txt").string();

    // (a) runs the program; its repeats alternate with those of (b) below, so that both see
    // the same load on a shared machine.
    const bool have_program = fs::exists(opt.program);
    const std::vector<std::string> base{
        opt.program.string(), "--alphabet", alphabet_path, "--rec-model", rec,
        "--detect-model",     det,          "--no-dict",   "--min-text",  "0"};
    std::vector<double> program_all, program_one;
    Run program_last;
    auto run_program = [&] {
        auto args = base;
        args.insert(args.end(), paths.begin(), paths.end());
        program_last = run(args);
        program_all.push_back(program_last.seconds);
        auto single = base;
        single.push_back(paths[0]);
        program_one.push_back(run(single).seconds);
    };

    // ---- (b) the networks alone, inside the same pipeline, in this process ----
    Measured engine_run;
    double network_seconds = 0, detection_seconds = 0, load_seconds = 0;
    {
        std::ifstream file(alphabet_path, std::ios::binary);
        std::stringstream alphabet;
        alphabet << file.rdbuf();
        std::string alphabet_text = alphabet.str();
        while (!alphabet_text.empty() &&
               (alphabet_text.back() == '\n' || alphabet_text.back() == '\r'))
            alphabet_text.pop_back();
        std::vector<double> loads;
        std::optional<ocr::engine::OcrEngine> engine;
        double timed_networks = 0, timed_detection = 0;
        for (int r = 0; r < opt.repeat; ++r) {
            engine.reset();
            auto start = Clock::now();
            auto d = ocr::engine::load_network(det);
            auto n = ocr::engine::load_network(rec);
            if (!d || !n) {
                std::cerr << "cannot load the networks: " << (d ? n.error() : d.error()) << "\n";
                return 1;
            }
            d->impl().network =
                std::make_unique<TimedNetwork>(std::move(d->impl().network), timed_detection);
            d->impl().network =
                std::make_unique<TimedNetwork>(std::move(d->impl().network), timed_networks);
            n->impl().network =
                std::make_unique<TimedNetwork>(std::move(n->impl().network), timed_networks);
            auto created =
                ocr::engine::OcrEngine::create(std::move(*d), std::move(*n), alphabet_text);
            if (!created) {
                std::cerr << created.error() << "\n";
                return 1;
            }
            engine.emplace(std::move(*created));
            loads.push_back(since(start));
        }
        // The first load also creates the runtime's environment, as every sidecar run does.
        load_seconds = loads.front();

        std::ofstream miss_log(opt.out / "engine-misses.txt");
        std::vector<double> totals, networks, detections;
        for (int r = 0; r < opt.repeat; ++r) {
            timed_networks = 0;
            timed_detection = 0;
            auto start = Clock::now();
            bench::Score score;
            std::vector<bench::Score> scores;
            for (std::size_t t = 0; t < paths.size(); ++t) {
                auto image = ocr::engine::decode_image_file(paths[t]);
                auto input = engine->prepare_input(*image);
                auto regions = engine->detect_words(*input);
                auto lines = engine->find_text_lines(*input, *regions);
                auto recognized = engine->recognize_text(*input, lines);
                std::vector<bench::FoundWord> words;
                for (const auto& line : *recognized) {
                    if (!line) continue;
                    std::vector<ocr::engine::RecognizedChar> word;
                    auto flush = [&] {
                        if (word.empty()) return;
                        std::string text;
                        for (const auto& c : word) ardel::ocr::unicode::append_utf8(text, c.ch);
                        words.push_back(
                            {text, ocr::testing::bounds_of(ocr::engine::rotated_rect(word))});
                        word.clear();
                    };
                    for (const auto& c : *line) {
                        if (c.ch == U' ')
                            flush();
                        else
                            word.push_back(c);
                    }
                    flush();
                }
                std::vector<std::string> misses;
                scores.push_back(bench::score_tile(truth[t], words, &misses));
                if (r == 0)
                    for (const auto& m : misses) miss_log << "tile-" << t << ": " << m << "\n";
                score += scores.back();
            }
            totals.push_back(since(start));
            networks.push_back(timed_networks);
            detections.push_back(timed_detection);
            engine_run.score = score;
            engine_run.per_tile_scores = scores;
            if (have_program) run_program();
        }
        engine_run.per_tile = best(totals) / double(paths.size());
        network_seconds = best(networks) / double(paths.size());
        detection_seconds = best(detections) / double(paths.size());
    }

    // ---- (a) ardel-ocr end to end ----
    Measured program;
    if (have_program) {
        const auto& all = program_all;
        const auto& one = program_one;
        const Run& last = program_last;
        if (last.status != 0) {
            std::cerr << "ardel-ocr ended with " << last.status << "\n";
            return 1;
        }
        program.per_tile = (best(all) - best(one)) / double(paths.size() - 1);
        program.startup = best(one) - program.per_tile;
        auto report = nlohmann::json::parse(last.out);
        std::map<std::string, const nlohmann::json*> by_path;
        for (const auto& image : report.at("images"))
            by_path[image.at("image").get<std::string>()] = &image;
        for (std::size_t t = 0; t < paths.size(); ++t) {
            std::vector<bench::FoundWord> words;
            if (auto it = by_path.find(paths[t]); it != by_path.end())
                words = words_of_report(*it->second);
            program.per_tile_scores.push_back(bench::score_tile(truth[t], words));
            program.score += program.per_tile_scores.back();
        }
    }

    // ---- (c) Tesseract 5, sparse text (psm 11), all tiles in one process ----
    Measured tesseract;
    double tesseract_single = 0;
    bool have_tesseract = opt.tesseract && run({"tesseract", "--version"}).status == 0;
    if (have_tesseract) {
        const fs::path list = opt.out / "tiles.txt", first = opt.out / "first-tile.txt";
        {
            std::ofstream l(list), f(first);
            for (const auto& p : paths) l << p << "\n";
            f << paths[0] << "\n";
        }
        std::vector<double> all, one;
        Run last;
        for (int r = 0; r < opt.repeat; ++r) {
            last = run({"tesseract", list.string(), "stdout", "--psm", "11", "tsv"});
            all.push_back(last.seconds);
            one.push_back(
                run({"tesseract", first.string(), "stdout", "--psm", "11", "tsv"}).seconds);
        }
        tesseract.per_tile = (best(all) - best(one)) / double(paths.size() - 1);
        // The same on one thread (its OpenMP pool otherwise takes every core).
        std::vector<double> all_single, one_single;
        for (int r = 0; r < opt.repeat; ++r) {
            all_single.push_back(run({"tesseract", list.string(), "stdout", "--psm", "11", "tsv"},
                                     {"OMP_THREAD_LIMIT=1"})
                                     .seconds);
            one_single.push_back(run({"tesseract", first.string(), "stdout", "--psm", "11", "tsv"},
                                     {"OMP_THREAD_LIMIT=1"})
                                     .seconds);
        }
        tesseract_single = (best(all_single) - best(one_single)) / double(paths.size() - 1);
        tesseract.startup = best(one) - tesseract.per_tile;
        auto pages = words_of_tesseract(last.out, paths.size());
        for (std::size_t t = 0; t < paths.size(); ++t) {
            tesseract.per_tile_scores.push_back(bench::score_tile(truth[t], pages[t]));
            tesseract.score += tesseract.per_tile_scores.back();
        }
    }

    // ---- report ----
    const char* omp = std::getenv("OMP_NUM_THREADS");
    std::cout << "tiles: " << paths.size() << " of 1024 x 1024 (" << label_count << " labels, "
              << turned << " turned 90 degrees) in " << tile_dir.string() << "\n"
              << "processors: " << std::thread::hardware_concurrency()
              << ", engine threads: " << ocr::engine::intra_op_thread_count(omp)
              << ", repeats: " << opt.repeat << " (fastest of them)\n\n";
    std::cout << "                                 per tile    CER       word recall  turned-word "
                 "recall\n";
    std::cout << "(b) networks alone               " << seconds(network_seconds) << "   (detection "
              << seconds(detection_seconds) << ", recognition "
              << seconds(network_seconds - detection_seconds) << ")\n";
    auto row = [&](const char* name, const Measured& m) {
        std::cout << name << seconds(m.per_tile) << "  " << percent(m.score.cer()) << "   "
                  << percent(m.score.recall()) << "     "
                  << percent(m.score.turned_words
                                 ? double(m.score.turned_found) / double(m.score.turned_words)
                                 : 0)
                  << "\n";
    };
    row("    engine in this process       ", engine_run);
    if (have_program)
        row("(a) ardel-ocr end to end         ", program);
    else
        std::cout << "(a) ardel-ocr end to end         not run: no program at " << opt.program
                  << "\n";
    if (have_tesseract) {
        row("(c) tesseract --psm 11           ", tesseract);
        std::cout << "    tesseract on one thread      " << seconds(tesseract_single) << "\n";
    } else
        std::cout << "(c) tesseract                    not run\n";

    std::cout << "\nmodel load, in process (both networks and the engine): "
              << seconds(load_seconds) << "\n";
    if (have_program)
        std::cout << "ardel-ocr start-up with model load (one-tile run less a tile): "
                  << seconds(program.startup) << "\n";
    if (have_tesseract)
        std::cout << "tesseract start-up (one-tile run less a tile): " << seconds(tesseract.startup)
                  << "\n";

    std::cout << "\ntargets:\n";
    auto check = [](bool ok) { return ok ? "  met" : "  NOT met"; };
    if (have_program) {
        double ratio = program.per_tile / network_seconds;
        std::printf("  (a) within 1.15 x (b): %.2f x%s\n", ratio, check(ratio <= 1.15));
        std::printf("  word recall of (a) >= 90 %%: %.1f %%%s\n", 100 * program.score.recall(),
                    check(program.score.recall() >= 0.9));
    }
    if (have_program && have_tesseract) {
        double speed = tesseract.per_tile / program.per_tile;
        std::printf("  (a) at least 2 x faster than (c): %.2f x%s\n", speed, check(speed >= 2));
        std::printf("  (a) lower error rate than (c): %.1f %% vs %.1f %%%s\n",
                    100 * program.score.cer(), 100 * tesseract.score.cer(),
                    check(program.score.cer() < tesseract.score.cer()));
    }
    std::printf("  model load < 0.5 s: %.3f s%s\n", load_seconds, check(load_seconds < 0.5));

    // Per kind of tile, for tuning.
    std::cout << "\nper kind of tile (engine in this process | tesseract): CER, word recall\n";
    std::map<std::string, std::pair<bench::Score, bench::Score>> kinds;
    for (std::size_t t = 0; t < paths.size(); ++t) {
        kinds[truth[t].kind].first += engine_run.per_tile_scores[t];
        if (have_tesseract) kinds[truth[t].kind].second += tesseract.per_tile_scores[t];
    }
    for (const auto& [kind, s] : kinds)
        std::cout << "  " << kind << std::string(14 - std::min<std::size_t>(kind.size(), 13), ' ')
                  << percent(s.first.cer()) << " " << percent(s.first.recall()) << "  |  "
                  << (have_tesseract ? percent(s.second.cer()) + " " + percent(s.second.recall())
                                     : std::string("not run"))
                  << "\n";

    nlohmann::json results{
        {"tiles", paths.size()},
        {"network_seconds_per_tile", network_seconds},
        {"engine_seconds_per_tile", engine_run.per_tile},
        {"model_load_seconds", load_seconds},
        {"engine", {{"cer", engine_run.score.cer()}, {"word_recall", engine_run.score.recall()}}},
    };
    if (have_program)
        results["ardel_ocr"] = {{"seconds_per_tile", program.per_tile},
                                {"startup_seconds", program.startup},
                                {"cer", program.score.cer()},
                                {"word_recall", program.score.recall()}};
    if (have_tesseract)
        results["tesseract"] = {{"seconds_per_tile", tesseract.per_tile},
                                {"seconds_per_tile_one_thread", tesseract_single},
                                {"startup_seconds", tesseract.startup},
                                {"cer", tesseract.score.cer()},
                                {"word_recall", tesseract.score.recall()}};
    std::ofstream(opt.out / "results.json") << results.dump(2) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
            opt.tiles = std::max(2, std::atoi(value().c_str()));
        } else if (a == "--repeat") {
            opt.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--no-tesseract") {
            opt.tesseract = false;
        } else {
            std::cerr
                << "usage: ocr_bench [--out DIR] [--program PATH] [--resources DIR] [--tiles N]"
                   " [--repeat N] [--no-tesseract]\n";
            return 64;
        }
    }
    return bench_main(opt);
}
