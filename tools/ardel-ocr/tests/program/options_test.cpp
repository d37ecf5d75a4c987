// The command line: reading order, option values, number rules and unknown options.
#include "options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ardel::ocr {
namespace {

const std::string kHomeModel = "/home/u/.cache/ardel-ocr/text-detection.onnx";
const std::string kDefaultDict = "/opt/ardel/aec-terms.json";

// NaN never compares equal to itself, so two NaNs count as the same here; every other pair goes
// through ==, which also treats 0.0 and -0.0 as equal.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Expected outcome: options (starting from the defaults), the usage text, or a failure.
struct Case {
    // Handed to read_options in this order, so a case also fixes where each option and image
    // stands.
    std::vector<std::string> args;
    // Which alternative is held decides what the loop checks: a string means read_options must
    // fail with exactly that message, HelpRequested means only that help was asked for, and
    // SidecarOptions is compared field by field.
    std::variant<SidecarOptions, HelpRequested, std::string> expected;
};

// Mirrors what read_options gives for no arguments when kDefaultDict is passed as the default
// dictionary: default-constructed fields plus that dictionary path.
SidecarOptions defaults() {
    SidecarOptions options;
    options.dict_path = kDefaultDict;
    return options;
}

// Each case then lists only the fields it changes from defaults(). The lambdas chain several
// assignments with the comma operator so each edit stays one expression.
template <typename Edit>
SidecarOptions with(Edit edit) {
    SidecarOptions options = defaults();
    edit(options);
    return options;
}

TEST(ReadOptions, FollowsTheReadingRules) {
    // The order inside the table does not matter, since each case is read on its own. The order of
    // arguments inside a case is the point of most of them. For example, {"--no-dict", "--dict",
    // "t.json"} keeps no_dict true and still sets dict_path.
    const Case cases[] = {
        {{}, defaults()},
        {{"--no-dict", "--min-text", "4"},
         with([](auto& o) { o.no_dict = true, o.dict_path.reset(), o.min_text = 4; })},
        // -h is honoured where it is reached, and only if nothing failed before it
        {{"-h"}, HelpRequested{}},
        {{"a.png", "--help", "--bogus"}, HelpRequested{}},
        {{"--min-text", "x", "-h"}, std::string("--min-text needs a number")},
        {{"--bogus", "-h"}, std::string("unknown option --bogus")},
        {{"--HELP"}, std::string("unknown option --HELP")},
        {{"--dict=terms.json"}, std::string("unknown option --dict=terms.json")},
        {{"--"}, std::string("unknown option --")},
        // single-hyphen arguments and the empty argument are images, in order
        {{"-x", "-", "", "-H", "b.png"}, with([](auto& o) {
             // Only arguments that start with two hyphens are treated as options. So "-x", "-",
             // "-H" and even the empty string land in image_paths unchanged and in their given
             // order.
             o.image_paths = {"-x", "-", "", "-H", "b.png"};
         })},
        {{"a.png", "--min-text", "3", "b.png"}, with([](auto& o) {
             // Options may sit between images: "--min-text" consumes "3", and the images on either
             // side keep their relative order.
             o.image_paths = {"a.png", "b.png"}, o.min_text = 3;
         })},
        // a value is the next argument as it stands
        {{"--alphabet", "--dict"}, with([](auto& o) { o.alphabet_path = "--dict"; })},
        {{"--rec-model", "-h", "a.png"},
         with([](auto& o) { o.rec_model_path = "-h", o.image_paths = {"a.png"}; })},
        {{"--space-ratio", "-2"}, with([](auto& o) { o.space_ratio = -2.0f; })},
        // a path option that stands last unsets its path
        {{"--alphabet", "a.txt", "--alphabet"}, defaults()},
        {{"a.png", "--rec-model"}, with([](auto& o) { o.image_paths = {"a.png"}; })},
        {{"a.png", "--dict"},
         with([](auto& o) { o.image_paths = {"a.png"}, o.dict_path.reset(); })},
        {{"--no-detect-model", "--detect-model"}, defaults()},
        // later occurrences replace earlier ones; the detection options replace each other
        {{"--min-height", "1", "--min-height", "7.5"}, with([](auto& o) { o.min_height = 7.5f; })},
        {{"--detect-model", "d.onnx", "--no-detect-model"},
         with([](auto& o) { o.detect_model_path = kHomeModel; })},
        {{"--no-detect-model", "--detect-model", "d.onnx"},
         with([](auto& o) { o.detect_model_path = "d.onnx"; })},
        // --no-dict clears the path; a later --dict sets it again, the flag stays
        {{"--dict", "t.json", "--no-dict"},
         with([](auto& o) { o.no_dict = true, o.dict_path.reset(); })},
        {{"--no-dict", "--dict", "t.json"},
         with([](auto& o) { o.no_dict = true, o.dict_path = "t.json"; })},
        // number options
        {{"--min-text", "+5"}, with([](auto& o) { o.min_text = 5; })},
        {{"--min-text", "0"}, with([](auto& o) { o.min_text = 0; })},
        {{"--min-text", "18446744073709551615"},
         with([](auto& o) { o.min_text = 18446744073709551615ULL; })},
        {{"--min-text", "18446744073709551616"}, std::string("--min-text needs a number")},
        {{"--min-text", "-1"}, std::string("--min-text needs a number")},
        {{"--min-text", "5.0"}, std::string("--min-text needs a number")},
        {{"--min-text", ""}, std::string("--min-text needs a number")},
        {{"--min-text"}, std::string("--min-text needs a number")},
        {{"--space-ratio", ".5"}, with([](auto& o) { o.space_ratio = 0.5f; })},
        {{"--space-ratio", "1e-1"}, with([](auto& o) { o.space_ratio = 0.1f; })},
        {{"--space-ratio", " 1"}, std::string("--space-ratio needs a number")},
        {{"--space-ratio"}, std::string("--space-ratio needs a number")},
        {{"--min-height", "nan"},
         with([](auto& o) { o.min_height = std::numeric_limits<float>::quiet_NaN(); })},
        {{"--min-height", "-Infinity"},
         with([](auto& o) { o.min_height = -std::numeric_limits<float>::infinity(); })},
        {{"--min-height", "3px"}, std::string("--min-height needs a number")},
        {{"--min-height"}, std::string("--min-height needs a number")},
    };
    for (const Case& c : cases) {
        // Each argument is wrapped in brackets so an empty one is still visible in the trace. For
        // example, {"-x", "", "b.png"} is labelled "[-x][][b.png]".
        std::string label;
        for (const auto& arg : c.args) label += "[" + arg + "]";
        SCOPED_TRACE(label);
        // kHomeModel is what --no-detect-model selects, and kDefaultDict is the dictionary used
        // when no --dict is given.
        const auto outcome = read_options(c.args, kHomeModel, kDefaultDict);
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            // ASSERT stops the case before error() would be read from an outcome that holds a
            // value.
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), *message);
            continue;
        }
        // The streamed error() shows the unexpected failure message when a case that should
        // succeed does not.
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        if (std::holds_alternative<HelpRequested>(c.expected)) {
            EXPECT_TRUE(std::holds_alternative<HelpRequested>(*outcome));
            continue;
        }
        // Fields are compared one by one so a mismatch names the field that differs.
        ASSERT_TRUE(std::holds_alternative<SidecarOptions>(*outcome));
        const auto& want = std::get<SidecarOptions>(c.expected);
        const auto& got = std::get<SidecarOptions>(*outcome);
        EXPECT_EQ(got.image_paths, want.image_paths);
        EXPECT_EQ(got.alphabet_path, want.alphabet_path);
        EXPECT_EQ(got.rec_model_path, want.rec_model_path);
        EXPECT_EQ(got.detect_model_path, want.detect_model_path);
        EXPECT_EQ(got.dict_path, want.dict_path);
        EXPECT_EQ(got.no_dict, want.no_dict);
        // same_float lets the "nan" case for --min-height match, where EXPECT_EQ would always
        // fail.
        EXPECT_TRUE(same_float(got.space_ratio, want.space_ratio)) << got.space_ratio;
        EXPECT_EQ(got.min_text, want.min_text);
        EXPECT_TRUE(same_float(got.min_height, want.min_height)) << got.min_height;
    }
}

TEST(ReadOptions, DefaultsHoldWithoutOptions) {
    // Passing std::nullopt as the default dictionary leaves dict_path unset instead of pointing at
    // a file.
    const auto outcome = read_options({}, kHomeModel, std::nullopt);
    ASSERT_TRUE(outcome.has_value());
    const auto& options = std::get<SidecarOptions>(*outcome);
    // These literals are the defaults that the usage text advertises.
    EXPECT_EQ(options.space_ratio, 0.28f);
    EXPECT_EQ(options.min_text, 1u);
    EXPECT_EQ(options.min_height, 3.0f);
    EXPECT_FALSE(options.dict_path.has_value());
}

TEST(ParseDecimalFloat, AcceptsTheLiteralGrammarAndRoundsToFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An empty value means the text must be rejected.
    struct FloatCase {
        std::string_view text;
        std::optional<float> value;
    };
    const FloatCase cases[] = {
        {"3", 3.0f},
        {"3.5", 3.5f},
        {".5", 0.5f},
        {"3.", 3.0f},
        {"+0.28", 0.28f},
        {"-2", -2.0f},
        {"1e-1", 0.1f},
        {"2E+3", 2000.0f},
        {"0.1", 0.1f},
        {"16777217", 16777216.0f},  // rounded to the nearest float (ties to even)
        {"007.50", 7.5f},
        {"inf", inf},
        {"-INF", -inf},
        {"Infinity", inf},
        {"+nAn", nan},
        {"NaN", nan},
        {"-nan", nan},
        // beyond the float range: rounded to infinity or to zero
        {"1e39", inf},
        {"-3.4028236e38", -inf},
        {"3.4028235e38", 3.4028235e38f},
        {"1e99999999999999999999", inf},
        {"1e-50", 0.0f},
        {"0.0000000000000000000000000000000000000000000000000001", 0.0f},
        {"1e-99999999999999999999", 0.0f},
        {"1e-45", 1e-45f},
        {"0e999", 0.0f},
        // rejected
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.5.5", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"infinit", std::nullopt},
        {"infinityy", std::nullopt},
        {"nan(1)", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) {
        const auto value = parse_decimal_float(c.text);
        // Presence is checked with ASSERT first, so dereferencing both optionals below is only
        // reached when both hold a value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << "[" << c.text << "]";
        if (!value) continue;
        EXPECT_TRUE(same_float(*value, *c.value)) << "[" << c.text << "] gave " << *value;
        // == cannot tell 0.0 from -0.0, so zero results also compare sign bits. For example,
        // "1e-50" must give +0.0, not -0.0.
        if (*c.value == 0.0f) {
            EXPECT_EQ(std::signbit(*value), std::signbit(*c.value)) << c.text;
        }
    }
    // Underflow keeps the sign: "-1e-50" rounds to -0.0.
    EXPECT_TRUE(std::signbit(*parse_decimal_float("-1e-50")));
}

TEST(ParseWholeNumber, TakesAnOptionalPlusAndDigits) {
    struct NumberCase {
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    // The second entry is one past the largest uint64 value and must be rejected rather than wrap
    // to 0. "-0" is refused even though its value would be zero, because only an optional plus is
    // allowed.
    const NumberCase cases[] = {
        {"0", 0},
        {"+5", 5},
        {"0005", 5},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"5.0", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"\xef\xbc\x95", std::nullopt},  // FULLWIDTH DIGIT FIVE
    };
    for (const auto& c : cases) {
        // Comparing the optionals checks presence and value in one step.
        EXPECT_EQ(parse_whole_number(c.text), c.value) << "[" << c.text << "]";
    }
}

TEST(UsageText, ListsTheOptionsWithDescriptionsInColumn24) {
    const std::string expected =
        "ardel-ocr 0.2.0\n"
        "Usage: ardel-ocr [options] <image.png>...\n"
        "\n"
        "--alphabet <file>      256-char alphabet (default: alphabet.txt next to the exe)\n"
        "--rec-model <file>     recognition model (default: text-rec-de-vi.onnx next to the exe)\n"
        "--detect-model <file>  line detection model (default: text-detection.onnx next to the "
        "exe)\n"
        "--dict <file>          AEC dictionary JSON (default: aec-terms.json next to the exe)\n"
        "--space-ratio <f>      gap/height above which a space is inserted (default 0.28)\n"
        "--min-text <n>         skip an image with fewer than n letters/digits (default 1)\n"
        "--min-height <px>      ignore smaller symbol-only lines (default 3)\n"
        "--no-dict              disable dictionary correction\n"
        "--no-detect-model      use ~/.cache/ardel-ocr/text-detection.onnx\n";
    // The whole text is compared byte for byte, so any change to spacing or wording must be made
    // here too.
    EXPECT_EQ(usage_text(), expected);
}

}  // namespace
}  // namespace ardel::ocr
