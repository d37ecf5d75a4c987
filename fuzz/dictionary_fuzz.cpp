// Fuzz target of the term dictionary loader and the correction that uses it. The input is a
// dictionary file's text. Oracle: loading either fails with the loader's message prefix or
// gives an index whose every entry is what the load rules make of the file (keys folded from
// their terms, terms and fixes trimmed and non-empty, fix keys lower case); correcting a text
// is correcting each of its tokens with the whitespace between them kept where it stands, the
// result is UTF-8, and a term of letters alone that is its key's only term and no fix key is
// never changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dictionary.h"
#include "lib/unicode_text.h"

namespace {

namespace uni = ardel::ocr::unicode;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "dictionary fuzz: %s: %.*s\n", what, int(detail.size()), detail.data());
    std::abort();
}

// Ill-formed bytes decode as U+FFFD; a well-formed U+FFFD is the three bytes EF BF BD.
bool valid_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const uni::Decoded d = uni::decode_at(s, at);
        if (d.value == 0xFFFD && s.substr(at, d.length) != "\xEF\xBF\xBD") return false;
        at += d.length;
    }
    return true;
}

// The text with each token (run of non-whitespace) given to correct_token and replaced by
// its answer, the whitespace between them copied as it stands.
std::string token_by_token(const ardel::ocr::TermDictionary& dictionary, std::string_view s) {
    std::string out;
    std::size_t token = std::string_view::npos;
    auto flush = [&](std::size_t end) {
        if (token == std::string_view::npos) return;
        const std::string_view t = s.substr(token, end - token);
        const auto replaced = ardel::ocr::correct_token(dictionary, t);
        out += replaced ? *replaced : std::string(t);
        token = std::string_view::npos;
    };
    for (std::size_t at = 0; at < s.size();) {
        const uni::Decoded d = uni::decode_at(s, at);
        if (uni::is_whitespace(d.value)) {
            flush(at);
            out += s.substr(at, d.length);
        } else if (token == std::string_view::npos) {
            token = at;
        }
        at += d.length;
    }
    flush(s.size());
    return out;
}

bool letters_only(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t at = 0; at < s.size();) {
        const uni::Decoded d = uni::decode_at(s, at);
        if (!uni::is_letter(d.value)) return false;
        at += d.length;
    }
    return true;
}

void check_correction(const ardel::ocr::TermDictionary& dictionary, std::string_view text) {
    if (!valid_utf8(text)) return;
    const std::string corrected = ardel::ocr::correct_text(dictionary, text);
    if (!valid_utf8(corrected)) fail("a correction is not UTF-8", text);
    if (corrected != token_by_token(dictionary, text))
        fail("a correction that is not its tokens corrected in place", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = ardel::ocr::load_dictionary(text);
    if (!loaded) {
        if (loaded.error().rfind("dictionary is not valid JSON: ", 0) != 0)
            fail("a failure without the loader's prefix", loaded.error());
        return 0;
    }
    const ardel::ocr::TermDictionary& dictionary = *loaded;
    // The checks below are bounded, so that each input costs about the same.
    constexpr std::size_t checked = 64;
    std::string terms_text;
    std::size_t seen = 0;
    for (const auto& [key, terms] : dictionary.term_index) {
        if (++seen > checked) break;
        if (terms.empty()) fail("a key without terms", key);
        for (const std::string& term : terms) {
            if (term.empty() || uni::trim(term) != term) fail("a term not trimmed", term);
            if (ardel::ocr::fold_key(term) != key) fail("a key that is not its term folded", term);
            terms_text += term + " ";
        }
        // A term of letters alone, its key's only term, that no fix takes over, is its own
        // correct spelling.
        const std::string& term = terms.front();
        if (terms.size() == 1 && letters_only(term) &&
            !dictionary.fix_index.contains(uni::to_lower(term)) &&
            ardel::ocr::correct_token(dictionary, term))
            fail("a term corrected to something else", term);
    }
    seen = 0;
    for (const auto& [key, replacement] : dictionary.fix_index) {
        if (++seen > checked) break;
        if (key.empty() || uni::trim(key) != key || uni::to_lower(key) != key)
            fail("a fix key not trimmed and lower case", key);
        if (replacement.empty() || uni::trim(replacement) != replacement)
            fail("a fix not trimmed", replacement);
        check_correction(dictionary, key + "\t" + replacement + " (" + key + "),");
    }
    check_correction(dictionary, terms_text);
    check_correction(dictionary, text.substr(0, 512));
    return 0;
}
