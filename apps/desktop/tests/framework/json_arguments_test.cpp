// Tests of the fast JSON reader: on every text, valid or not, it answers what nlohmann's reader
// answers, also for the long texts that take its fast path.
#include "framework/json_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace ardel::framework {
namespace {

// `text` as read_json_text wants it: with readable padding after the end.
std::optional<nlohmann::json> read(const std::string& text) {
    std::string padded = text + std::string(kJsonReadPadding, '\0');
    return read_json_text(std::string_view(padded).substr(0, text.size()));
}

// `text` as read_json_buffer wants it, taking strings from `adopt_from` bytes.
std::optional<nlohmann::json> read_buffer(const std::string& text, std::size_t adopt_from) {
    std::string buffer;
    buffer.reserve(text.size() + kJsonReadPadding);
    buffer = text;
    return read_json_buffer(std::move(buffer), adopt_from);
}

std::optional<nlohmann::json> reference(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

TEST(JsonArguments, AgreesWithNlohmannOnEveryForm) {
    // Each body is tried as it is (short: nlohmann alone) and with a long string beside it,
    // which sends it through the fast path.
    const std::string bodies[] = {
        R"({"path":"C:\\Plans\\A.PDF","n":1})",
        R"({"path":"/tmp/drawings/saved.pdf","dataBase64":"QUJD"})",
        R"({"a":1,"a":2})",
        R"({"int":-5,"big":18446744073709551615,"huge":1e400,"f":1.5,"e":2E3,"z":-0})",
        R"({"nested":{"list":[1,"two",null,true,false,{"x":[]}]}})",
        R"({"esc":"tab\there \"quoted\" \u00e9 \ud83d\ude00"})",
        R"({"k\u0065y":"v"})",
        R"({"lone":"\ud800"})",
        R"({"ctrl":")" "\x01" R"("})",
        "{\"utf8\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
        "{\"bad\":\"\xc3\x28\"}",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":1 "b":2})",
        R"({"a":[1 2]})",
        R"({"a":[1,]})",
        R"({"a":[1})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":tru})",
        R"({"a":1}{"b":2})",
        R"({"a":1} x)",
        R"({"a":1}   )",
        std::string("{\"a\":1\0\0\x01" "9}", 9),  // a NUL ends nlohmann's reading of a token
        std::string("[1\0]", 4),
        "\"\":1\t\t}",  // forms that the on-demand reader lets through between values
        "\"{a\":{\"a\":1\t(}1\t(}",
        std::string("{\"a\":true\0}", 11),
        R"(["x",1])",
        R"({})",
        R"([])",
        R"("just a string")",
        R"(42)",
        R"({"a":1)",
        "",
        "   ",
    };
    const std::string filler(8000, 'Q');
    for (const std::string& body : bodies) {
        EXPECT_EQ(read(body), reference(body)) << body;
        // The same body inside a long object.
        std::string long_text = "{\"dataBase64\":\"" + filler + "\",\"inner\":" + body + "}";
        EXPECT_EQ(read(long_text), reference(long_text)) << body;
        // Read from a buffer whose long member takes it over.
        EXPECT_EQ(read_buffer(long_text, 4096), reference(long_text)) << body;
        // And with the long string as the body's neighbour in an array.
        std::string long_array = "[" + body + ",\"" + filler + "\"]";
        EXPECT_EQ(read(long_array), reference(long_array)) << body;
    }
}

TEST(JsonArguments, ReadsADrawingSizedArgument) {
    std::string data(3 << 20, 'A');
    for (std::size_t i = 0; i < data.size(); i += 3) data[i] = "+/9z"[i % 4];
    std::string text = "{\"path\":\"/tmp/a.pdf\",\"dataBase64\":\"" + data + "\"}";
    auto value = read(text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["path"], "/tmp/a.pdf");
    EXPECT_EQ((*value)["dataBase64"].get_ref<const std::string&>(), data);
}

// The long member that takes over the text is the one the text gives, whatever else is in
// the object: a repeated key, other long strings, escapes, nesting.
TEST(JsonArguments, ALongMemberTakesOverTheTextOnlyWhenItIsTheAnswer) {
    const std::string a(5000, 'a');
    const std::string b(6000, 'b');
    const std::string cases[] = {
        "{\"path\":\"/p.pdf\",\"dataBase64\":\"" + a + "\"}",
        "{\"dataBase64\":\"" + a + "\",\"path\":\"/p.pdf\"}",
        "{\"d\":\"" + a + "\",\"d\":\"short\"}",            // the later value wins
        "{\"d\":\"short\",\"d\":\"" + a + "\"}",
        "{\"d\":\"" + a + "\",\"d\":\"" + b + "\"}",
        "{\"d\":\"" + a + "\",\"e\":\"" + b + "\"}",       // the second is copied
        "{\"d\":\"" + a + "\\n\"}",                          // an escape: not taken
        "{\"o\":{\"d\":\"" + a + "\"},\"e\":[\"" + b + "\"]}",  // nested: copied
        "{\"d\":\"" + a + "\"} x",                             // not JSON
        "{\"d\":\"" + a + "\",}",
        "[\"" + a + "\"]",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(read_buffer(text, 4096), reference(text));
        EXPECT_EQ(read_buffer(text, kAdoptFrom), reference(text));
    }
}

}  // namespace
}  // namespace ardel::framework
