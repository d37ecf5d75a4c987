// Tests of keys, percent-decoding and content types of the file store.
#include "context/store_path.h"

#include <gtest/gtest.h>

#include <string>

#include "context/content_type.h"

namespace ardel::desktop {
namespace {

using namespace std::string_literals;
// Pins down the store's path rules one function at a time: rows of input are fed to
// percent_decode_lossy, form_store_key and content_type_for and compared with fixed outputs, with
// no store involved. kFffd is the three bytes that a decoded sequence which is not valid UTF-8
// turns into, as in the /caf%E9 row.
const std::string kFffd = "\xEF\xBF\xBD";

// Only a % followed by two hex digits, in either case, is decoded; anything else stays literal, so
// in /%%41 the first % is kept and %41 is decoded. An encoded slash becomes a real slash, and + is
// not turned into a space.
TEST(StorePath, PercentDecodesAsUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/NotoSans%2DBold.ttf", "/NotoSans-Bold.ttf"},
        {"/a%2db", "/a-b"},
        {"/caf%C3%A9", "/caf\xC3\xA9"},
        {"/caf%E9", "/caf" + kFffd},
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%G1", "/%G1"},
        {"/%%41", "/%A"},
        {"/%2F", "//"},
        {"/a+b", "/a+b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
    }
}

// Keys get one leading slash and backslashes become slashes, but . and .. parts and doubled
// slashes are kept, so such keys never match a stored file; the empty path forms /.
TEST(StorePath, FormsKeysWithoutResolvingParts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"index.html", "/index.html"},
        {"assets\\index.js", "/assets/index.js"},
        {"a/./b/../c", "/a/./b/../c"},
        {"a//b", "/a//b"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_store_key(c.in), c.out) << c.in;
    }
}

// Signatures are checked before the name, except that .svg is typed by name alone. HTML is
// recognised after leading whitespace and in either case. Extensions compare case-insensitively
// and are taken from the last path part only, so a.dir/file has none.
TEST(ContentType, SignatureFirstThenExtension) {
    const struct {
        const char* path;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"pdfium.wasm", "\0asm\1\0\0\0"s, "application/wasm"},
        {"lib.js", "\0asm\1\0\0\0"s, "application/wasm"},  // the bytes win over the name
        {"f.ttf", "\0\1\0\0\0\x0a"s, "application/font-sfnt"},
        {"f.otf", "OTTO\0\x0a"s, "application/font-sfnt"},
        {"f.woff2", "wOF2\0\1"s, "font/woff2"},
        {"f.woff", "wOFF\0\1"s, "font/woff"},
        {"logo", "\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
        {"photo", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"anim", "GIF89a\1\0"s, "image/gif"},
        {"pic", "RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
        {"doc", "%PDF-1.7\n"s, "application/pdf"},
        {"s/abc", "<!doctype html>\n<html>", "text/html"},
        {"page", "  \n<HTML lang=en>", "text/html"},
        {"page", "<!-- note -->", "text/html"},
        {"page", "<divx>", "application/octet-stream"},  // not a marker followed by " " or ">"
        {"icon.svg", "<!-- icon --><svg/>", "image/svg+xml"},  // ".svg" is never sniffed
        {"icon.svg", "\x89PNG\r\n\x1a\n"s, "image/svg+xml"},
        {"index.js", "export const a = 1;", "text/javascript"},
        {"style.CSS", "body{}", "text/css"},
        {"index.html", "plain text", "text/html"},
        {"data.json", "{}", "application/json"},
        {"notes.txt", "x", "text/plain"},
        {"a.dir/file", "x", "application/octet-stream"},
        {"archive.xyz", "x", "application/octet-stream"},
        {"noextension", "", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
    }
}

}  // namespace
}  // namespace ardel::desktop
