// Benchmark of the recognition request: 64 tiles through ocr_images, against the sidecar
// started alone with the same arguments on the same files, in turn, in one run; then the
// request's own work timed with a stand-in sidecar that replays the report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base64_reference.h"
#include "commands/ocr_locate.h"
#include "commands/ocr_request.h"
#include "render.h"

namespace {

namespace fs = std::filesystem;
using namespace ardel;
using Clock = std::chrono::steady_clock;

// Defaults that main's flags may change: at most 64 tiles, and at least one repeat.
struct Options {
    fs::path out = fs::path(ARDEL_SOURCE_DIR) / "bench/out/ocr-request";
    int tiles = 64;
    int repeat = 5;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy so sorting leaves the caller's order alone; an even count averages the middle two,
// so {3, 1, 4, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Encodes the raw PNG bytes with the tests' reference encoder, giving the text ocr_images takes.
std::string base64(const std::string& bytes) {
    return ardel::testing::encode_base64_reference(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Tile `index`: a sheet title, a few lines of notes, dimension strings and tags, with some
// line work, placed by the index so that the tiles differ.
void draw_tile(int index, ocr::testing::Canvas& canvas) {
    using ocr::testing::Label;
    const char* notes[] = {"ALL DIMENSIONS TO FACE OF STUD", "VERIFY IN FIELD BEFORE WORK",
                           "SEE STRUCTURAL DRAWINGS", "PROVIDE FIRE BLOCKING AT FLOORS",
                           "TYPICAL UNLESS NOTED OTHERWISE", "MATCH EXISTING FINISH"};
    // Moves the title and the tag row by 0 to 138 in steps of 23, cycling every seven tiles.
    const double shift = (index % 7) * 23.0;
    canvas.text(Label{"LEVEL " + std::to_string(index % 5 + 1) + " FLOOR PLAN", 60 + shift, 60,
                      40, 0, "DejaVu Sans", true});
    for (int line = 0; line < 5; ++line)
        canvas.text(Label{std::to_string(line + 1) + ". " + notes[(index + line) % 6], 80,
                          180 + line * 44.0, 22});
    for (int tag = 0; tag < 6; ++tag) {
        const double x = 90 + tag * 150.0, y = 520 + (tag % 2) * 120.0 + shift;
        canvas.rectangle(x - 10, y - 8, 110, 44, 2);
        // The numbers differ across tiles: tile 2, tag 3 gives D115.
        canvas.text(Label{"D" + std::to_string(100 + index * 6 + tag), x, y, 24});
    }
    canvas.line(60, 820, 960, 820, 1);
    // For index 25 this gives 15'-1" (10 + 25 % 20 = 15, 25 % 12 = 1).
    canvas.text(Label{std::to_string(10 + index % 20) + "'-" + std::to_string(index % 12) + "\"",
                      420, 780, 22});
    // Cycles through 1:50, 1:100, 1:150 and 1:200.
    canvas.text(Label{"SCALE 1:" + std::to_string(50 * (1 + index % 4)), 700, 900, 26});
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line texts of a report, tile by tile, to check that (a) and (b) read the same.
std::vector<std::string> lines_of(const nlohmann::json& report) {
    std::vector<std::string> lines;
    for (const auto& entry : report["images"]) {
        // Only the image's file name is kept, so two reports whose image paths lie in different
        // folders still compare equal.
        std::string text = fs::path(entry["image"].get<std::string>()).filename().string() + ":";
        for (const auto& line : entry["lines"]) text += " | " + line["text"].get<std::string>();
        lines.push_back(text);
    }
    return lines;
}

// Draws and writes the tiles, finds the engine and its four models, then times the request (a) and
// the sidecar alone (b) in turn. It checks that both read the same lines, times the request's own
// work (c) and writes results.json; any failure returns 1.
int run(const Options& options) {
    const fs::path tile_folder = options.out / "tiles";
    fs::create_directories(tile_folder);
    std::vector<std::string> images;
    std::vector<fs::path> tile_paths;
    for (int i = 0; i < options.tiles; ++i) {
        ocr::testing::Canvas canvas(1024, 1024);
        draw_tile(i, canvas);
        tile_paths.push_back(tile_folder / desktop::tile_file_name(static_cast<std::size_t>(i)));
        if (!canvas.write_png(tile_paths.back().string())) {
            std::cerr << "cannot write " << tile_paths.back() << "\n";
            return 1;
        }
        // Read back from disk, so the request is sent exactly the bytes the sidecar alone reads
        // from tile_paths.
        images.push_back(base64(read_file(tile_paths.back())));
    }

    const desktop::OcrFolders folders = desktop::ocr_folders();
    auto engine = desktop::locate_ocr_engine(folders);
    if (!engine) {
        std::cerr << engine.error() << "\n";
        return 1;
    }
    // In the order of kOcrModelFiles; a single missing model ends the run.
    std::array<fs::path, 4> models;
    for (std::size_t i = 0; i < models.size(); ++i) {
        auto found = desktop::locate_model_file(folders, desktop::kOcrModelFiles[i]);
        if (!found) {
            std::cerr << found.error() << "\n";
            return 1;
        }
        models[i] = *found;
    }
    // Built once, with the same 1 that is passed to ocr_images, so (a) and (b) run the sidecar
    // alike.
    const auto arguments = desktop::ocr_engine_arguments(models, 1, tile_paths);
    std::cout << "sidecar: " << engine->string() << "\n"
              << options.tiles << " tiles of 1024 x 1024, " << options.repeat
              << " repeats, A B A B ...\n";

    std::vector<double> request_times, alone_times, ratios;
    std::vector<std::string> request_lines, alone_lines;
    // Each repeat runs (a) and then (b) back to back, so a slow change in machine load falls on
    // both alike.
    for (int r = 0; r < options.repeat; ++r) {
        auto start = Clock::now();
        auto report = desktop::ocr_images(folders, images, 1);
        const double request = since(start);
        if (!report) {
            std::cerr << "ocr_images failed: " << report.error() << "\n";
            return 1;
        }
        start = Clock::now();
        auto alone = desktop::run_ocr_engine(*engine, arguments);
        const double by_itself = since(start);
        if (!alone) {
            std::cerr << "the sidecar did not run: " << alone.error() << "\n";
            return 1;
        }
        request_times.push_back(request);
        alone_times.push_back(by_itself);
        // Each ratio pairs two runs made close together; the median of these ratios gives the
        // overhead.
        ratios.push_back(request / by_itself);
        // Only the last repeat's lines are kept for the comparison below.
        request_lines = lines_of(*report);
        alone_lines = lines_of(nlohmann::json::parse(alone->out));
        std::printf("repeat %d: request %.3f s, sidecar alone %.3f s, ratio %.4f\n", r + 1,
                    request, by_itself, request / by_itself);
    }
    if (request_lines != alone_lines) {
        std::cerr << "the two runs read different lines\n";
        return 1;
    }
    // A median ratio of 1.03 gives an overhead of 3 %.
    const double overhead = median(ratios) - 1;
    std::printf("median: request %.3f s, sidecar alone %.3f s; overhead %.2f %% (target <= 5 %%)\n",
                median(request_times), median(alone_times), overhead * 100);

    // (c) The request's own work alone: the same request with a stand-in sidecar that prints
    // the recorded report at once. On a busy machine the sidecar's own time varies by far more
    // than the request adds; this measures what it adds without that noise.
    const fs::path standin = options.out / "standin";
    fs::create_directories(standin);
    {
        // One more real run records the report that the script will replay.
        auto alone = desktop::run_ocr_engine(*engine, arguments);
        if (!alone) {
            std::cerr << "the sidecar did not run: " << alone.error() << "\n";
            return 1;
        }
        std::ofstream(standin / "report.json") << alone->out;
        // The script ignores its arguments and prints the recorded report at once.
        std::ofstream(standin / "ardel-ocr") << "#!/bin/sh\nexec cat \"" << (standin / "report.json").string() << "\"\n";
        // Sets owner read, write and execute and clears every other permission, so the script can
        // run.
        fs::permissions(standin / "ardel-ocr", fs::perms::owner_all);
    }
    desktop::OcrFolders replay = folders;
    // Only the program folder changes, to the one holding the script, so ocr_images does all its
    // own work but gets the recorded report at once.
    replay.program = standin;
    std::vector<double> own_times;
    // At least nine runs, since each one is short.
    for (int r = 0; r < std::max(options.repeat, 9); ++r) {
        auto start = Clock::now();
        auto report = desktop::ocr_images(replay, images, 1);
        own_times.push_back(since(start));
        // The replayed request must also read the same lines as the real sidecar.
        if (!report || lines_of(*report) != alone_lines) {
            std::cerr << "the replayed request went wrong\n";
            return 1;
        }
    }
    // For example, 0.05 s of own work against a sidecar median of 10 s is 0.5 %.
    const double own_share = median(own_times) / median(alone_times);
    std::printf("request's own work (stand-in sidecar): %.4f s = %.3f %% of the sidecar's median\n",
                median(own_times), own_share * 100);

    nlohmann::json results = {
        {"tiles", options.tiles},
        {"repeats", options.repeat},
        {"request_seconds", request_times},
        {"sidecar_alone_seconds", alone_times},
        {"median_request_seconds", median(request_times)},
        {"median_sidecar_alone_seconds", median(alone_times)},
        {"median_ratio", median(ratios)},
        {"overhead_percent", overhead * 100},
        {"lines_read", request_lines.size()},
        {"own_work_seconds", own_times},
        {"median_own_work_seconds", median(own_times)},
        {"own_work_percent_of_sidecar", own_share * 100},
    };
    std::ofstream(options.out / "results.json") << results.dump(2) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << argument << " needs a value\n";
                std::exit(64);
            }
            return argv[++i];
        };
        if (argument == "--tiles") {
            // A value that is not a number reads as 0 and becomes 1; anything above 64 becomes 64.
            options.tiles = std::clamp(std::atoi(value().c_str()), 1, 64);
        } else if (argument == "--repeat") {
            // At least 1, so median never gets an empty vector.
            options.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (argument == "--out") {
            options.out = value();
        } else {
            std::cerr << "usage: ocr_request_bench [--tiles N] [--repeat N] [--out DIR]\n";
            return 64;
        }
    }
    return run(options);
}
