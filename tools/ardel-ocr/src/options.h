// The sidecar's command line: its options, their number rules and the usage text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ardel::ocr {

// The command line once read. Paths are kept as the bytes that were given.
struct SidecarOptions {
    std::vector<std::string> image_paths;  // in command-line order
    std::optional<std::string> alphabet_path;
    std::optional<std::string> rec_model_path;
    std::optional<std::string> detect_model_path;
    std::optional<std::string> dict_path;  // starts as the program folder's aec-terms.json, if any
    bool no_dict = false;
    float space_ratio = 0.28f;
    std::uint64_t min_text = 1;
    float min_height = 3.0f;
};

// `-h` or `--help` was reached: the caller prints the usage text and ends with code 64.
struct HelpRequested {};

using OptionsOutcome = std::variant<SidecarOptions, HelpRequested>;

// Reads the arguments after the program name once, left to right. An option's value is the
// next argument as it stands; a path option given as the last argument unsets its path. The
// first failing option or `-h`/`--help` ends the reading; later arguments are not looked at.
// `home_model_path` is what `--no-detect-model` selects; `default_dictionary` is the
// dictionary path in force before any option.
std::expected<OptionsOutcome, std::string> read_options(
    std::span<const std::string> args, const std::string& home_model_path,
    std::optional<std::string> default_dictionary);

// An optional "+" and one or more ASCII digits whose value fits in 64 bits; nothing else.
std::optional<std::uint64_t> parse_whole_number(std::string_view text);

// A decimal literal (optional sign, digits with an optional point and fraction, an optional
// exponent) or inf, infinity or nan in any letter case with an optional sign, rounded to the
// nearest 32-bit float. Values beyond the float range become infinite or zero.
std::optional<float> parse_decimal_float(std::string_view text);

// The folder below the home folder where the engine looks for its detection model when none
// lies beside the program: ~/.cache/ardel-ocr/text-detection.onnx.
inline constexpr std::string_view kEngineCacheFolder = "ardel-ocr";

// The home model path relative to the home folder.
std::string home_model_relative_path();

// The usage text, each line ended by a line feed.
std::string usage_text();

}  // namespace ardel::ocr
