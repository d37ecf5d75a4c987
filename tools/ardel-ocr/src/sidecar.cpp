// The sidecar's run from the command line to the exit code.
#include "sidecar.h"

#include <exception>
#include <expected>
#include <optional>

#include "ardel/quoted.h"
#include "engine/memory.h"
#include "options.h"
#include "recognize.h"
#include "report_writer.h"
#include "resources.h"

namespace ardel::ocr {
namespace {

struct Resources {
    std::string alphabet;
    std::string rec_model;
    std::string detect_model;
};

// A resource's default beside the program, when that file exists.
std::optional<std::string> beside_program(const SidecarEnvironment& environment,
                                          std::string_view name) {
    const std::filesystem::path candidate = environment.program_folder / name;
    if (!is_existing_file(candidate)) return std::nullopt;
    return candidate.string();
}

// Paths given on the command line are taken as they are; only missing ones are looked up.
std::expected<Resources, std::string> settle_resources(const SidecarOptions& options,
                                                       const SidecarEnvironment& environment) {
    Resources resources;
    if (options.alphabet_path) {
        resources.alphabet = *options.alphabet_path;
    } else if (auto found = beside_program(environment, "alphabet.txt")) {
        resources.alphabet = *found;
    } else {
        return std::unexpected(
            std::string("--alphabet <file> is required (no alphabet.txt next to the executable)"));
    }
    if (options.rec_model_path) {
        resources.rec_model = *options.rec_model_path;
    } else if (auto found = beside_program(environment, "text-rec-de-vi.onnx")) {
        resources.rec_model = *found;
    } else {
        return std::unexpected(std::string(
            "--rec-model <file> is required (no text-rec-de-vi.onnx next to the executable)"));
    }
    if (options.detect_model_path) {
        resources.detect_model = *options.detect_model_path;
    } else if (auto found = beside_program(environment, "text-detection.onnx")) {
        resources.detect_model = *found;
    } else if (const std::string home = home_model_path(environment.home_folder);
               is_existing_file(home)) {
        resources.detect_model = home;
    } else {
        return std::unexpected(std::string(
            "--detect-model <file> is required (no text-detection.onnx next to the executable)"));
    }
    return resources;
}

// Loads everything and recognises every image; a failure before the first image is fatal.
std::expected<OcrReport, std::string> recognise_all(const SidecarOptions& options,
                                                    const SidecarEnvironment& environment) {
    const auto resources = settle_resources(options, environment);
    if (!resources) return std::unexpected(resources.error());
    auto alphabet = read_alphabet(resources->alphabet);
    if (!alphabet) return std::unexpected(std::move(alphabet.error()));
    TermDictionary dictionary;  // empty: correct_text leaves every text as it is
    if (options.dict_path) {
        auto loaded = read_dictionary(*options.dict_path);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        dictionary = std::move(*loaded);
    }
    engine::limit_retained_memory();
    auto detection = load_model(resources->detect_model);
    if (!detection) return std::unexpected(std::move(detection.error()));
    // The engine makes several recognition runs at once, each on one thread of its own.
    auto recognition = load_model(resources->rec_model, 1);
    if (!recognition) return std::unexpected(std::move(recognition.error()));
    auto engine = engine::OcrEngine::create(std::move(*detection), std::move(*recognition),
                                            std::move(*alphabet));
    if (!engine) return std::unexpected(std::move(engine.error()));

    OcrReport report;
    for (const std::string& path : options.image_paths) {
        add_entry(report, recognize_image(*engine, dictionary, options, path));
        // The image and the engine's work on it are gone: what they took goes back.
        engine::return_free_memory();
    }
    return report;
}

}  // namespace

SidecarEnvironment current_environment() { return {program_folder(), home_folder()}; }

std::string error_line(std::string_view message) {
    return "Error: " + ardel::quote_literal(message) + "\n";
}

int print_usage_and_exit(std::ostream& err) {
    err << usage_text();
    err.flush();
    return kExitUsage;
}

int run_sidecar(std::span<const std::string> args, const SidecarEnvironment& environment,
                std::ostream& out, std::ostream& err) {
    auto fail = [&err](std::string_view message) {
        err << error_line(message);
        err.flush();
        return kExitFatal;
    };
    try {
        std::optional<std::string> default_dictionary =
            beside_program(environment, "aec-terms.json");
        auto outcome = read_options(args, home_model_path(environment.home_folder),
                                    std::move(default_dictionary));
        if (!outcome) return fail(outcome.error());
        if (std::holds_alternative<HelpRequested>(*outcome)) return print_usage_and_exit(err);
        SidecarOptions& options = std::get<SidecarOptions>(*outcome);
        if (options.image_paths.empty()) return print_usage_and_exit(err);
        if (options.no_dict) options.dict_path.reset();

        const auto report = recognise_all(options, environment);
        if (!report) return fail(report.error());
        out << write_report(*report) << '\n';
        out.flush();
        // A report that did not reach the caller must not end as a success.
        if (!out) return fail("cannot write the report to standard output");
        const bool all_failed = report->images.empty() && report->skipped.empty();
        return all_failed ? kExitAllFailed : kExitReport;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace ardel::ocr
