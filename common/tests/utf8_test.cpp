// UTF-8 validity and the lossy conversion's replacement of ill-formed sequences.
#include "ardel/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"s + "b", "a" + kFffd + "b"},
        {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
        {"\xC0\x80", kFffd + kFffd},                          // overlong NUL
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xE2\x82"
         "A",
         kFffd + "A"},                   // truncated, then a character
        {"x\xF0\x9F\x98", "x" + kFffd},  // truncated at the end
        {"\0nul"s, "\0nul"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ardel::to_valid_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(ardel::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
