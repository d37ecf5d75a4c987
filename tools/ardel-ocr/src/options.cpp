// Reading the sidecar's command line through one table of options.
#include "options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ardel::ocr {
namespace {

// What an option does with its value. `value` is empty when a value-taking option stood last.
using Apply = std::expected<void, std::string> (*)(SidecarOptions& options,
                                                   const std::optional<std::string>& value,
                                                   const std::string& home_model_path);

// One row of the option table. find_option matches an argument against name exactly, and
// read_options then either returns the usage request or passes the following argument (when
// takes_value) to apply.
struct OptionSpec {
    std::string_view name;
    bool takes_value;
    bool shows_usage;  // -h and --help end the reading with the usage text
    Apply apply;
};

// Shared by the float options. A missing value, or one that parse_decimal_float rejects, gives
// "<name> needs a number" and leaves the field as it was; otherwise the field is overwritten, so a
// later repetition wins.
std::expected<void, std::string> number_option(float& field,
                                               const std::optional<std::string>& value,
                                               std::string_view name) {
    const auto number = value ? parse_decimal_float(*value) : std::nullopt;
    if (!number) return std::unexpected(std::string(name) + " needs a number");
    field = *number;
    return {};
}

using Result = std::expected<void, std::string>;
using Value = const std::optional<std::string>&;
using Home = const std::string&;

// The size 11 must equal the number of rows. The -h and --help rows have no apply function because
// read_options returns before it would call one.
constexpr std::array<OptionSpec, 11> kOptions = {{
    {"--alphabet", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         o.alphabet_path = v;
         return {};
     }},
    {"--rec-model", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         o.rec_model_path = v;
         return {};
     }},
    {"--detect-model", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         o.detect_model_path = v;
         return {};
     }},
    // Selects the home model path as it stands; whether it exists shows when it is loaded.
    {"--no-detect-model", false, false,
     [](SidecarOptions& o, Value, Home home) -> Result {
         // Uses the caller's home_model_path instead of a value. This and --detect-model write the
         // same field, so whichever comes last decides.
         o.detect_model_path = home;
         return {};
     }},
    {"--dict", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         o.dict_path = v;
         return {};
     }},
    {"--no-dict", false, false,
     [](SidecarOptions& o, Value, Home) -> Result {
         // Clearing dict_path drops both the default dictionary and any earlier --dict. A --dict
         // given after this sets the path again but leaves no_dict true.
         o.no_dict = true;
         o.dict_path.reset();
         return {};
     }},
    {"--space-ratio", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         return number_option(o.space_ratio, v, "--space-ratio");
     }},
    {"--min-text", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         // Goes through parse_whole_number, so text such as "1.5" or "-1" is rejected with
         // "--min-text needs a number".
         const auto number = v ? parse_whole_number(*v) : std::nullopt;
         if (!number) return std::unexpected(std::string("--min-text needs a number"));
         o.min_text = *number;
         return {};
     }},
    {"--min-height", true, false,
     [](SidecarOptions& o, Value v, Home) -> Result {
         return number_option(o.min_height, v, "--min-height");
     }},
    {"-h", false, true, nullptr},
    {"--help", false, true, nullptr},
}};

// Exact, case-sensitive comparison: "--Dict" or "--dict=x" matches no row, and read_options then
// rejects it as an unknown option.
const OptionSpec* find_option(std::string_view argument) {
    for (const auto& spec : kOptions) {
        if (spec.name == argument) return &spec;
    }
    return nullptr;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only ASCII letters on both sides; used to recognise inf, infinity and nan in any
// capitalisation.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Options apply in argument order, starting from the default dictionary path. Reading stops at the
// first error or at the first -h or --help, so "--bogus -h" fails while "-h --bogus" returns the
// usage request.
std::expected<OptionsOutcome, std::string> read_options(
    std::span<const std::string> args, const std::string& home_model_path,
    std::optional<std::string> default_dictionary) {
    SidecarOptions options;
    options.dict_path = std::move(default_dictionary);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        const OptionSpec* spec = find_option(argument);
        if (spec == nullptr) {
            if (argument.starts_with("--")) {
                return std::unexpected("unknown option " + argument);
            }
            options.image_paths.push_back(argument);  // "-", "" and "-x" included
            continue;
        }
        if (spec->shows_usage) return HelpRequested{};
        std::optional<std::string> value;
        // The next argument is consumed whatever it looks like: "--dict --no-dict" sets the
        // dictionary path to "--no-dict". When a value-taking option stands last, apply receives
        // no value.
        if (spec->takes_value && i + 1 < args.size()) value = args[++i];
        if (auto applied = spec->apply(options, value, home_model_path); !applied) {
            return std::unexpected(std::move(applied.error()));
        }
    }
    return options;
}

// Accepts an optional leading + followed by ASCII digits only. Empty text, a lone + and any value
// beyond 64 bits, such as 18446744073709551616, give nothing.
std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!ascii_digit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Accepts an optional sign, then inf, infinity or nan in any case, or a decimal such as "5.", ".5"
// or "1e-3". Text such as ".", "1e" or "0x1" is rejected.
std::optional<float> parse_decimal_float(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return negative ? -kInfinity : kInfinity;
    }
    if (equals_ignoring_ascii_case(body, "nan")) {
        return std::numeric_limits<float>::quiet_NaN();
    }

    // digits [. digits] | . digits, then an optional exponent with at least one digit
    std::size_t i = 0;
    const std::size_t integer_start = i;
    while (i < body.size() && ascii_digit(body[i])) ++i;
    const std::string_view integer_digits = body.substr(integer_start, i - integer_start);
    std::string_view fraction_digits;
    if (i < body.size() && body[i] == '.') {
        const std::size_t fraction_start = ++i;
        while (i < body.size() && ascii_digit(body[i])) ++i;
        fraction_digits = body.substr(fraction_start, i - fraction_start);
    }
    // At least one digit is required on one side of the point or the other.
    if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;
    std::string_view exponent_digits;
    bool negative_exponent = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            negative_exponent = body[i] == '-';
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < body.size() && ascii_digit(body[i])) ++i;
        exponent_digits = body.substr(exponent_start, i - exponent_start);
        if (exponent_digits.empty()) return std::nullopt;
    }
    // Anything left over, such as a second point or trailing letters, rejects the whole text.
    if (i != body.size()) return std::nullopt;

    // from_chars rounds to nearest; it takes no leading "+", so the sign is applied here.
    float value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // The rounded value is zero or infinite; which one follows from the decimal exponent
        // of the first significant digit (the value is not zero, or it would be in range).
        const std::string digits = std::string(integer_digits) + std::string(fraction_digits);
        const std::size_t first = digits.find_first_not_of('0');
        long long exponent = 0;
        for (char c : exponent_digits) {
            // Capping the exponent keeps the sum from overflowing long long on very long exponent
            // strings, while the cap stays far beyond float's range.
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        }
        if (negative_exponent) exponent = -exponent;
        // Example: "0.001e-50" has digits "0001", with the first significant digit at index 3,
        // exponent -50 and one integer digit, so magnitude is -50 + 1 - 1 - 3 = -53 and the result
        // is 0. For "1e40", 40 + 1 - 1 - 0 = 40 gives infinity.
        const long long magnitude = exponent + static_cast<long long>(integer_digits.size()) - 1 -
                                    static_cast<long long>(first);
        value = magnitude > 0 ? kInfinity : 0.0f;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    // The sign removed at the start is applied last, so "-1e40" gives negative infinity and "-0"
    // gives negative zero.
    return negative ? -value : value;
}

// A path relative to the home directory; usage_text prints it after "~/".
std::string home_model_relative_path() {
    return ".cache/" + std::string(kEngineCacheFolder) + "/text-detection.onnx";
}

// The --no-detect-model line is built from home_model_relative_path, so the help always shows the
// same relative path that function returns.
std::string usage_text() {
    // Descriptions start in the 24th column.
    return "ardel-ocr 0.2.0\n"
           "Usage: ardel-ocr [options] <image.png>...\n"
           "\n"
           "--alphabet <file>      256-char alphabet (default: alphabet.txt next to the exe)\n"
           "--rec-model <file>     recognition model (default: text-rec-de-vi.onnx next to the "
           "exe)\n"
           "--detect-model <file>  line detection model (default: text-detection.onnx next to "
           "the exe)\n"
           "--dict <file>          AEC dictionary JSON (default: aec-terms.json next to the exe)\n"
           "--space-ratio <f>      gap/height above which a space is inserted (default 0.28)\n"
           "--min-text <n>         skip an image with fewer than n letters/digits (default 1)\n"
           "--min-height <px>      ignore smaller symbol-only lines (default 3)\n"
           "--no-dict              disable dictionary correction\n"
           "--no-detect-model      use ~/" +
           home_model_relative_path() + "\n";
}

}  // namespace ardel::ocr
