// Strict base64 decoding: accepted encodings and the exact refusal messages.
#include "ardel/base64.h"

#include <gtest/gtest.h>

namespace {

// Copies the decoded bytes into a std::string so that EXPECT_EQ can compare them with the expected
// string_view and print both on failure; bytes above 0x7F are kept as raw char values.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One accepted input and its decoded bytes; `decoded` is a string_view, so an expectation holding
// NUL bytes has to give its length explicitly, as the "AAAA" case does.
struct Good {
    std::string_view input;
    std::string_view decoded;
};

TEST(DecodeBase64, AcceptsCanonicalText) {
    const Good cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string_view("\0\0\0", 3)},
    };
    // ASSERT rather than EXPECT, because `*got` must not be read when decoding failed.
    for (const auto& c : cases) {
        auto got = ardel::decode_base64(c.input);
        ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
        EXPECT_EQ(as_text(*got), c.decoded) << c.input;
    }
}

// 256 bytes is 85 groups of three plus one byte, so the text ends in a final group with two pads
// ("w==") and the padded-group path is exercised as well as every alphabet symbol.
TEST(DecodeBase64, AllByteValuesRoundTrip) {
    // 256 bytes encoded by a canonical encoder (coreutils base64 -w0).
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const char* encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
        "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9"
        "fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8"
        "vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7"
        "/P3+/w==";
    auto got = ardel::decode_base64(encoded);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(as_text(*got), all);
}

struct Bad {
    std::string_view input;
    std::string_view message;
};

// Each refusal is checked by its exact message: offsets count bytes from 0, and the refused byte
// is named by its unsigned value (195 for "\xc3", not a negative char).
TEST(DecodeBase64, RefusesNonCanonicalText) {
    const Bad cases[] = {
        // foreign bytes, wherever they stand
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9-", "Invalid symbol 45, offset 3."},
        {"Zm9_YmFy", "Invalid symbol 95, offset 3."},
        {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
        // padding inside the text or too early in the last group
        {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        // lengths no encoder writes
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // missing or short padding
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zm9vYg", "Invalid padding"},
        // unused bits of the last symbol set
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
    };
    for (const auto& c : cases) {
        auto got = ardel::decode_base64(c.input);
        // ASSERT_FALSE comes first because `error()` may only be read when there is no value.
        ASSERT_FALSE(got.has_value()) << c.input;
        EXPECT_EQ(got.error(), c.message) << c.input;
    }
}

}  // namespace
