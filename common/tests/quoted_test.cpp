// Quoted-literal escaping as used in the launch log and the sidecar's error line.
#include "ardel/quoted.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string_view input;
    std::string_view quoted;
};

TEST(QuoteLiteral, EscapesWhatWouldBreakTheLine) {
    const Case cases[] = {
        {"", "\"\""},
        {"plain.pdf", "\"plain.pdf\""},
        {"D:\\plans\\A-101.pdf", "\"D:\\\\plans\\\\A-101.pdf\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        {std::string_view("nul\0end", 7), "\"nul\\0end\""},
        {"bell\x07", "\"bell\\u{7}\""},
        {"del\x7f", "\"del\\u{7f}\""},
        {"nbsp\xc2\xa0x", "\"nbsp\\u{a0}x\""},           // a space separator other than SPACE
        {"zwsp\xe2\x80\x8bx", "\"zwsp\\u{200b}x\""},      // a format character
        {"ls\xe2\x80\xa8x", "\"ls\\u{2028}x\""},          // line separator
        {"pua\xee\x80\x80", "\"pua\\u{e000}\""},          // private use
        {"Pl\xc3\xa4ne/\xe5\x9b\xb3.pdf", "\"Pl\xc3\xa4ne/\xe5\x9b\xb3.pdf\""},  // printable, as is
        {"bad\xff", "\"bad\\u{fffd}\""},                  // not UTF-8
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},             // a real replacement character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ardel::quote_literal(c.input), c.quoted) << c.input;
    }
}

}  // namespace
