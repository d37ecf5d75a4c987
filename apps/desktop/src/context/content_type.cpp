// Signature sniffing and the extension table for served front-end files.
#include "context/content_type.h"

#include <array>
#include <cstdint>
#include <utility>

namespace ardel::desktop {
namespace {

// Folds only ASCII A to Z to lower case; every other byte, including each byte of a multi-byte
// UTF-8 character, is returned unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte with ASCII case folding, so "PNG" equals "png", but views of different
// lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// substr clamps to the input's length, so an input shorter than the prefix yields a shorter view
// that cannot compare equal.
bool has_prefix(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// A text that opens with one of the HTML markers of the WHATWG sniffing rules (after leading
// white space, letter case ignored, followed by a space or ">"); "<!--" needs no terminator.
bool looks_like_html(std::string_view bytes) {
    // Skips the leading space, tab, line feed, carriage return and form feed bytes before any
    // marker is tried.
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                                bytes[i] == '\r' || bytes[i] == '\f')) {
        ++i;
    }
    std::string_view rest = bytes.substr(i);
    // "<!--" matches on its own, even with nothing after it.
    if (rest.starts_with("<!--")) return true;
    // The markers are upper case, but iequals makes the match ignore letter case. "<B" comes
    // before "<BODY" and "<BR", which does no harm: for "<body>" the "<B" entry fails on the
    // following 'o', and "<BODY" then matches.
    static constexpr std::array<std::string_view, 16> kMarkers = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
        "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P"};
    for (std::string_view marker : kMarkers) {
        // The strict ">" leaves room for the one byte after the marker, so a text that is exactly
        // "<html" is not HTML. For "  <html>", two spaces are skipped, "<html" matches "<HTML" and
        // the next byte '>' accepts it.
        if (rest.size() > marker.size() && iequals(rest.substr(0, marker.size()), marker)) {
            char next = rest[marker.size()];
            if (next == ' ' || next == '>') return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
    using namespace std::string_view_literals;
    struct Signature {
        std::string_view prefix;
        std::string_view type;
    };
    // The sv literals keep embedded zero bytes in each prefix, which a plain C string would cut at
    // the first zero. The entries are tried in order, and the first prefix that matches decides
    // the type.
    static constexpr std::array<Signature, 12> kSignatures = {{
        {"\0asm"sv, "application/wasm"},
        {"\x89PNG\r\n\x1A\n"sv, "image/png"},
        {"\xFF\xD8\xFF"sv, "image/jpeg"},
        {"GIF87a"sv, "image/gif"},
        {"GIF89a"sv, "image/gif"},
        {"\0\0\1\0"sv, "image/x-icon"},
        {"%PDF-"sv, "application/pdf"},
        {"\0\1\0\0"sv, "application/font-sfnt"},
        {"OTTO"sv, "application/font-sfnt"},
        {"wOFF"sv, "font/woff"},
        {"wOF2"sv, "font/woff2"},
        {"ttcf"sv, "font/collection"},
    }};
    for (const Signature& s : kSignatures) {
        if (has_prefix(bytes, s.prefix)) return s.type;
    }
    // "WEBPVP" sits at offsets 8 to 13, so 14 bytes are needed. The length guard also keeps
    // substr(8) from throwing on an input shorter than 8 bytes.
    if (bytes.size() >= 14 && has_prefix(bytes, "RIFF") && bytes.substr(8, 6) == "WEBPVP") {
        return "image/webp";
    }
    // HTML is tried last, so any binary signature wins over it. Each returned view points into a
    // static literal and stays valid.
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"svg", "image/svg+xml"},
        {"wasm", "application/wasm"},
        {"ttf", "application/font-sfnt"},
        {"otf", "application/font-sfnt"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
    }};
    // Only the last component counts, split at "/" or "\", so a dot in a directory name is
    // ignored: "a.b/readme" has no extension.
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot decides, so "app.min.js" gives "js". "archive." gives an empty extension, which
    // matches nothing.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view extension = name.substr(dot + 1);
        for (const auto& [known, type] : kTypes) {
            // The match ignores letter case, so "LOGO.PNG" gives "image/png".
            if (iequals(extension, known)) return type;
        }
    }
    // Returned when there is no dot or no table entry matches.
    return "application/octet-stream";
}

std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
    // The ".svg" test ignores letter case. For such a path the bytes are never sniffed, so an SVG
    // that begins with "<!--" or a listed tag is not labelled "text/html".
    bool svg = requested_path.size() >= 4 &&
               iequals(requested_path.substr(requested_path.size() - 4), ".svg");
    if (!svg) {
        if (auto sniffed = sniff_content_type(bytes)) return std::string(*sniffed);
    }
    // Reached for SVG paths and for bytes with no recognised signature.
    return std::string(content_type_for_extension(requested_path));
}

}  // namespace ardel::desktop
