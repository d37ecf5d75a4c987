// The URL parser beyond the conformance data: the links the shell receives, input that is not
// UTF-8, numbers too large for their field, the base given as text, and serializations that
// must survive a second parse.
#include "ardel/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ardel::url::parse;
using namespace std::string_literals;

// Each case is parsed with no base and its serialization compared with the expected text; ASSERT
// stops the test at the first input that fails to parse and prints the parser's message.
TEST(Url, SerializesTheLinksTheShellReceives) {
    const struct {
        std::string input;
        std::string href;
    } cases[] = {
        {"ardel://open?url=https://x.example/s/ab cd",
         "ardel://open?url=https://x.example/s/ab%20cd"},
        {"ardel://open?url=https%3A%2F%2Fx.example%2Fs%2Fabc",
         "ardel://open?url=https%3A%2F%2Fx.example%2Fs%2Fabc"},
        {"  ardel://open?url=a\tb\n", "ardel://open?url=ab"},
        {"ARDEL://Open?url=x#frag ment", "ardel://Open?url=x#frag%20ment"},
        {"ardel:open?x'y", "ardel:open?x'y"},
        {"https://x.example/s/a?q='1'", "https://x.example/s/a?q=%271%27"},
        {"HTTPS://B\xC3\xBC\x63her.example:443/", "https://xn--bcher-kva.example/"},
    };
    for (const auto& c : cases) {
        auto url = parse(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->serialize(), c.href) << c.input;
    }
}

TEST(Url, IllFormedUtf8CountsAsReplacementCharacters) {
    // The literal is split in two so that the hex escape ends after FF instead of swallowing the
    // b; the s suffix makes a std::string, so the byte FF is kept as part of the input.
    auto path = parse(
        "ardel://h/a\xFF"
        "b"s);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->serialize(), "ardel://h/a%EF%BF%BDb");
    // U+FFFD is not allowed in a domain name.
    EXPECT_FALSE(parse("https://a\xFF.example/"s));
    // The two bytes C0 80 become two replacement characters, one for each byte, each
    // percent-encoded in the path.
    EXPECT_EQ(parse("https://x.example/\xC0\x80"s)->pathname(), "/%EF%BF%BD%EF%BF%BD");
}

// Each input exceeds its field: 4294967296 is one past the largest four-byte address, and 65536 is
// one past the largest port. Leading zeros do not save a port whose value is 70000.
TEST(Url, NumbersTooLargeForTheirFieldFail) {
    for (const char* input :
         {"http://4294967296/", "http://0x100000000/", "http://99999999999999999999999999/",
          "http://0xffffffffffffffffffffffffff/", "http://1.2.3.99999999999999999999/",
          "http://h:65536/", "http://h:0000000000000000000000000000070000/",
          "http://h:99999999999999999999999999999/"}) {
        EXPECT_FALSE(parse(input)) << input;
    }
    // The largest value that still fits is written back as four dotted parts; a port padded with
    // zeros is accepted and shown without them.
    EXPECT_EQ(parse("http://4294967295/")->hostname(), "255.255.255.255");
    EXPECT_EQ(parse("http://h:000000000000000000000065535/")->port_text(), "65535");
}

TEST(Url, BaseGivenAsText) {
    // Resolving ../ against the directory /a/ of the base climbs to the root, which gives /b.
    auto url = parse("../b?c#d", "https://x.example/a/z");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialize(), "https://x.example/b?c#d");
    // Passing true leaves the fragment out of the serialization.
    EXPECT_EQ(url->serialize(true), "https://x.example/b?c");

    // A base that fails to parse turns its own error into the message, with "invalid base URL: "
    // in front of it.
    auto bad = parse("b", "not a url");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid base URL: relative URL without a base");
    EXPECT_EQ(parse("b").error(), "relative URL without a base");
    EXPECT_EQ(parse("http://h:x/").error(), "invalid port");
    EXPECT_EQ(parse("http://[1::2::3]/").error(), "invalid IPv6 address");
}

TEST(Url, ComponentsAsTheUrlInterfaceShowsThem) {
    auto url = parse("HTTP://u:p@[0:0:0:0:0:ffff:1.2.3.4]:8080/a/./b/../c?#");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol(), "http:");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->hostname(), "[::ffff:102:304]");
    EXPECT_EQ(url->host_and_port(), "[::ffff:102:304]:8080");
    EXPECT_EQ(url->pathname(), "/a/c");
    EXPECT_EQ(url->search(), "");  // an empty query shows as nothing, but is kept
    EXPECT_EQ(url->hash(), "");
    // The empty query and the empty fragment both survive serialization as ?#, even though both
    // show as empty above.
    EXPECT_EQ(url->serialize(), "http://u:p@[::ffff:102:304]:8080/a/c?#");
}

// A serialization parses back to itself: what the shell stores is what a later reader gets.
TEST(Url, SerializationsParseBackToThemselves) {
    for (const char* input :
         {"web+demo:/.//not-a-host/", "web+demo:/..//not-a-host/", "sc:a  ?b", "sc:a  #b",
          "file://C|/x/../..", "file:///C:/..", "file:/\\/C|", "http://a/%2e%2E/b", "sc://%5B/",
          "sc://h/../../x", "http://[::1]:80/", "http://0x7f.1/", "https://xn--bcher-kva.example./",
          "sc:/.//x?y#z", "x:\t/\t/\t."}) {
        auto first = parse(input);
        ASSERT_TRUE(first) << input;
        // The serialization is parsed again without a base, so every first result must already be
        // absolute.
        auto second = parse(first->serialize());
        ASSERT_TRUE(second) << input << " -> " << first->serialize();
        EXPECT_EQ(second->serialize(), first->serialize()) << input;
    }
}

}  // namespace
