// Term dictionary: reading the dictionary file, folding keys, carrying case, correcting tokens.
#include "lib/dictionary.h"

#include <unicode/uchar.h>

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "lib/unicode_text.h"

namespace ardel::ocr {
namespace {

using nlohmann::json;

constexpr std::string_view kMessagePrefix = "dictionary is not valid JSON: ";
constexpr std::string_view kFormMessage =
    "data did not match any variant of untagged enum DictionaryFile";

// ---- Folding -------------------------------------------------------------------------------

// The fold table: each accented lower-case letter and the plain letter it is written as.
// ß folds to two letters and is handled on its own.
struct FoldRow {
    char32_t plain;
    std::u32string_view accented;
};
constexpr FoldRow kFoldRows[] = {
    {U'a', U"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u0101\u0103\u0105"},
    {U'c', U"\u00E7\u0107\u010D"},
    {U'd', U"\u010F\u0111"},
    {U'e', U"\u00E8\u00E9\u00EA\u00EB\u0113\u0117\u0119"},
    {U'g', U"\u011F"},
    {U'i', U"\u00EC\u00ED\u00EE\u00EF\u0129\u012B\u012F\u1EC9\u1ECB"},
    {U'l', U"\u0142"},
    {U'n', U"\u00F1\u0144\u0148"},
    {U'o', U"\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u014D\u0151\u01A1"},
    {U'r', U"\u0159"},
    {U's', U"\u015B\u015F\u0161"},
    {U't', U"\u0163\u0165"},
    {U'u', U"\u00F9\u00FA\u00FB\u00FC\u0169\u016B\u016F\u0171\u0173\u01B0"},
    {U'y', U"\u00FD\u00FF\u1EF3\u1EF5\u1EF7\u1EF9"},
    {U'z', U"\u017A\u017C\u017E"},
};
// The Vietnamese letters with a dot below or a hook above: the odd code points of each range.
struct FoldRange {
    char32_t plain;
    char32_t first;
    char32_t last;
};
constexpr FoldRange kFoldRanges[] = {
    {U'a', 0x1EA1, 0x1EB7},
    {U'e', 0x1EB9, 0x1EC7},
    {U'o', 0x1ECD, 0x1EE3},
    {U'u', 0x1EE5, 0x1EF1},
};

// The table spread over the two blocks it touches, for a lookup without a search.
constexpr char32_t kLatinEnd = 0x200;
constexpr char32_t kVietFirst = 0x1EA0;
constexpr char32_t kVietEnd = 0x1F00;
struct FoldLookup {
    std::array<char32_t, kLatinEnd> latin{};
    std::array<char32_t, kVietEnd - kVietFirst> vietnamese{};

    constexpr void set(char32_t c, char32_t plain) {
        if (c < kLatinEnd) {
            latin[c] = plain;
        } else {
            vietnamese[c - kVietFirst] = plain;
        }
    }
};
constexpr FoldLookup kFoldLookup = [] {
    FoldLookup lookup;
    for (const FoldRow& row : kFoldRows) {
        for (char32_t c : row.accented) lookup.set(c, row.plain);
    }
    for (const FoldRange& range : kFoldRanges) {
        for (char32_t c = range.first; c <= range.last; c += 2) lookup.set(c, range.plain);
    }
    return lookup;
}();

// The letter an accented lower-case letter folds to, or 0 when it stays as it is.
constexpr char32_t fold_accent(char32_t c) {
    if (c < kLatinEnd) return kFoldLookup.latin[c];
    if (c >= kVietFirst && c < kVietEnd) return kFoldLookup.vietnamese[c - kVietFirst];
    return 0;
}

// Lower-cases one character to the first character of its lower-case mapping and folds it;
// appends the result. Below U+00C0 only ASCII capitals change. The simple mapping is that first
// character everywhere: the one longer full mapping, U+0130's i and combining dot, starts with
// the plain i the simple mapping gives.
void fold_char(char32_t c, std::u32string& out) {
    if (c < 0x80) {
        out.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
        return;
    }
    if (c >= 0xC0) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (c == 0xDF) {
        out += U"ss";
        return;
    }
    const char32_t folded = fold_accent(c);
    out.push_back(folded != 0 ? folded : c);
}

std::u32string fold_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        fold_char(d.value, out);
        at += d.length;
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) unicode::append_utf8(out, c);
    return out;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        out.push_back(d.value);
        at += d.length;
    }
    return out;
}

// ---- Near-term search ----------------------------------------------------------------------

// True when a Levenshtein distance of at most 1 separates the two sequences. This decides
// exactly what the two-row distance table with early abandon decides, in one pass and without
// the table: one substitution, one insertion or one deletion is all that may differ.
bool within_one_edit(const char32_t* a, std::size_t a_size, const char32_t* b, std::size_t b_size) {
    if (a_size < b_size) {
        std::swap(a, b);
        std::swap(a_size, b_size);
    }
    if (a_size - b_size > 1) return false;
    std::size_t i = 0;
    while (i < b_size && a[i] == b[i]) ++i;
    if (i == b_size) return true;  // equal, or a has one more character at its end
    if (a_size == b_size) {
        // One substitution at i; the rest must match.
        for (std::size_t j = i + 1; j < a_size; ++j) {
            if (a[j] != b[j]) return false;
        }
        return true;
    }
    // a is one longer: delete a[i].
    for (std::size_t j = i; j < b_size; ++j) {
        if (a[j + 1] != b[j]) return false;
    }
    return true;
}

// The outcome of the search: no key within one edit, exactly one (its key), or several.
struct NearMatch {
    int count = 0;
    const std::string* key = nullptr;

    // Records one more match; false once a second match makes the search pointless.
    bool add(const std::string& matched) {
        if (++count == 1) key = &matched;
        return count < 2;
    }
};

// A key qualifies when it is within one edit of k; only the number of qualifying keys and
// the single one matter, so the result is that of walking every key in ascending order.
NearMatch find_near_indexed(const NearTermIndex& index, std::u32string_view k) {
    NearMatch match;
    const std::size_t n = k.size();
    const std::size_t lowest = n > 0 ? n - 1 : 0;
    for (std::size_t length = lowest; length <= n + 1 && length < index.by_length.size();
         ++length) {
        const NearTermIndex::Bucket& bucket = index.by_length[length];
        const char32_t* chars = bucket.chars.data();
        for (std::size_t i = 0; i < bucket.keys.size(); ++i, chars += length) {
            if (within_one_edit(k.data(), n, chars, length) && !match.add(bucket.keys[i])) {
                return match;
            }
        }
    }
    return match;
}

// The same search over term_index itself, for a dictionary whose index is out of date.
NearMatch find_near_walk(const TermDictionary& dictionary, std::u32string_view k) {
    NearMatch match;
    for (const auto& [key, terms] : dictionary.term_index) {
        const std::u32string chars = to_u32(key);
        const std::size_t difference =
            chars.size() > k.size() ? chars.size() - k.size() : k.size() - chars.size();
        if (difference >= 2) continue;
        if (within_one_edit(k.data(), k.size(), chars.data(), chars.size()) && !match.add(key)) {
            return match;
        }
    }
    return match;
}

// ---- Reading the file ----------------------------------------------------------------------

// What the parse callback notices that the parsed document no longer shows: a key repeated
// at the top level of an object, and a value in the fixes object that is not a string even
// where a later value for the same key replaced it.
class FormScan {
  public:
    bool duplicate_top_key() const { return duplicate_top_key_; }
    bool bad_fix_value() const { return bad_fix_value_; }

    bool on_event(int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                open(level, event == json::parse_event_t::object_start);
                break;
            case json::parse_event_t::key:
                if (level >= 1 && level <= frames_.size()) {
                    Frame& frame = frames_[level - 1];
                    frame.key = parsed.get<std::string>();
                    if (level == 1 && frame.is_object && !top_keys_.insert(frame.key).second) {
                        duplicate_top_key_ = true;
                    }
                }
                break;
            case json::parse_event_t::value:
                if (level >= 1) child_done(level - 1, parsed);
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (frames_.size() > level) frames_.resize(level);
                if (level >= 1) child_done(level - 1, parsed);
                break;
        }
        return true;
    }

  private:
    struct Frame {
        bool is_object = false;
        bool is_fixes = false;  // the fixes object of the object or the positional form
        std::size_t children = 0;
        std::string key;
    };

    void open(std::size_t level, bool is_object) {
        if (frames_.size() > level) frames_.resize(level);
        bool is_fixes = false;
        if (level == 1 && frames_.size() == 1) {
            const Frame& top = frames_[0];
            is_fixes = top.is_object ? top.key == "fixes" : top.children == 1;
        }
        frames_.push_back(Frame{is_object, is_fixes, 0, {}});
    }

    void child_done(std::size_t parent, const json& value) {
        if (parent >= frames_.size()) return;
        Frame& frame = frames_[parent];
        if (frame.is_fixes && !value.is_string()) bad_fix_value_ = true;
        ++frame.children;
    }

    std::vector<Frame> frames_;
    std::set<std::string> top_keys_;
    bool duplicate_top_key_ = false;
    bool bad_fix_value_ = false;
};

struct DictionaryFile {
    std::vector<const std::string*> terms;
    const json* fixes = nullptr;  // an object whose values are strings, or none
};

bool all_strings(const json& array) {
    for (const json& element : array) {
        if (!element.is_string()) return false;
    }
    return true;
}

bool is_terms(const json& value) { return value.is_array() && all_strings(value); }

bool is_fixes(const json& value, const FormScan& scan) {
    if (!value.is_object() || scan.bad_fix_value()) return false;
    for (const auto& [key, replacement] : value.items()) {
        if (!replacement.is_string()) return false;
    }
    return true;
}

void take_terms(const json& array, DictionaryFile& file) {
    for (const json& element : array) file.terms.push_back(&element.get_ref<const std::string&>());
}

// The object form, its positional spelling, then the list form, in this order.
std::optional<DictionaryFile> match_forms(const json& document, const FormScan& scan) {
    DictionaryFile file;
    if (document.is_object()) {
        if (scan.duplicate_top_key()) return std::nullopt;
        const auto terms = document.find("terms");
        if (terms != document.end()) {
            if (!is_terms(*terms)) return std::nullopt;
            take_terms(*terms, file);
        }
        const auto fixes = document.find("fixes");
        if (fixes != document.end()) {
            if (!is_fixes(*fixes, scan)) return std::nullopt;
            file.fixes = &*fixes;
        }
        return file;
    }
    if (!document.is_array()) return std::nullopt;
    const std::size_t size = document.size();
    if (size <= 2 && (size < 1 || is_terms(document[0])) &&
        (size < 2 || is_fixes(document[1], scan))) {
        if (size >= 1) take_terms(document[0], file);
        if (size >= 2) file.fixes = &document[1];
        return file;
    }
    if (all_strings(document)) {
        take_terms(document, file);
        return file;
    }
    return std::nullopt;
}

// The reader's message without its internal exception tag, as valid UTF-8 (the reader quotes
// the bytes it stopped at, which may be a piece of a character).
std::string reader_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const std::size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    std::string out;
    out.reserve(what.size());
    for (std::size_t at = 0; at < what.size();) {
        const unicode::Decoded d = unicode::decode_at(what, at);
        if (d.value == U'\uFFFD') {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(what.substr(at, d.length));
        }
        at += d.length;
    }
    return out;
}

// The reader takes a NUL byte between tokens for the end of the text, so a text it accepted may
// still hold one after its value, and anything after that goes unread. Such a text is invalid:
// the reader's message for any other control character at that place names the spot, and the
// character it shows is put right.
std::string trailing_nul_message(std::string_view text, std::size_t nul) {
    std::string shown(text);
    shown[nul] = '\x01';
    std::string message =
        "syntax error while parsing value - unexpected NUL byte; expected end of input";
    try {
        [[maybe_unused]] const json reparsed = json::parse(shown);
    } catch (const json::exception& error) {
        message = reader_message(error.what());
        if (const std::size_t at = message.rfind("<U+0001>"); at != std::string::npos) {
            message.replace(at, 8, "<U+0000>");
        }
    }
    return message;
}

std::string failure(std::string_view message) {
    std::string out(kMessagePrefix);
    out += message;
    return out;
}

}  // namespace

// ---- Public operations ---------------------------------------------------------------------

std::expected<TermDictionary, std::string> load_dictionary(std::string_view text) {
    // The reader skips a byte-order mark on its own; the file format does not allow one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(failure(
            "parse error at line 1, column 1: syntax error while parsing value - unexpected "
            "byte-order mark; expected '[', '{', or a literal"));
    }
    FormScan scan;
    json document;
    try {
        document = json::parse(text, [&scan](int depth, json::parse_event_t event, json& parsed) {
            return scan.on_event(depth, event, parsed);
        });
    } catch (const json::exception& error) {
        return std::unexpected(failure(reader_message(error.what())));
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(failure(trailing_nul_message(text, nul)));
    }

    const std::optional<DictionaryFile> file = match_forms(document, scan);
    if (!file) return std::unexpected(failure(kFormMessage));

    TermDictionary dictionary;
    for (const std::string* term : file->terms) {
        const std::string_view trimmed = unicode::trim(*term);
        if (trimmed.empty()) continue;
        dictionary.term_index[fold_key(trimmed)].emplace_back(trimmed);
    }
    if (file->fixes != nullptr) {
        // The document's object keeps its keys in ascending byte order, so among keys that
        // differ only in case or surrounding whitespace the one sorting last wins.
        for (const auto& [key, value] : file->fixes->items()) {
            std::string lowered = unicode::to_lower(unicode::trim(key));
            const std::string_view replacement = unicode::trim(value.get_ref<const std::string&>());
            if (lowered.empty() || replacement.empty()) continue;
            dictionary.fix_index[std::move(lowered)] = std::string(replacement);
        }
    }
    index_near_terms(dictionary);
    return dictionary;
}

void index_near_terms(TermDictionary& dictionary) {
    NearTermIndex index;
    for (const auto& [key, terms] : dictionary.term_index) {
        const std::u32string chars = to_u32(key);
        if (index.by_length.size() <= chars.size()) index.by_length.resize(chars.size() + 1);
        NearTermIndex::Bucket& bucket = index.by_length[chars.size()];
        bucket.chars += chars;
        bucket.keys.push_back(key);
    }
    index.key_count = dictionary.term_index.size();
    dictionary.near_terms = std::move(index);
}

std::string fold_key(std::string_view text) { return to_utf8(fold_u32(text)); }

std::string apply_case(std::string_view source, std::string_view replacement) {
    bool any_letter = false;
    bool all_upper = true;
    bool all_lower = true;
    bool first_upper = false;
    bool rest_lower = true;
    for (std::size_t at = 0; at < source.size();) {
        const unicode::Decoded d = unicode::decode_at(source, at);
        at += d.length;
        if (!unicode::is_letter(d.value)) continue;
        const bool upper = unicode::is_upper(d.value);
        const bool lower = unicode::is_lower(d.value);
        if (!any_letter) {
            first_upper = upper;
        } else {
            rest_lower = rest_lower && lower;
        }
        any_letter = true;
        all_upper = all_upper && upper;
        all_lower = all_lower && lower;
    }
    if (!any_letter) return std::string(replacement);
    if (all_upper) return unicode::to_upper(replacement);
    if (all_lower) return unicode::to_lower(replacement);
    if (first_upper && rest_lower) {
        if (replacement.empty()) return {};
        const std::size_t first = unicode::decode_at(replacement, 0).length;
        return unicode::to_upper(replacement.substr(0, first)) +
               unicode::to_lower(replacement.substr(first));
    }
    return std::string(replacement);
}

std::optional<std::string> correct_token(const TermDictionary& dictionary, std::string_view token) {
    // The core runs from the first letter to the last; everything in it must be a letter.
    std::size_t core_begin = std::string_view::npos;
    std::size_t core_end = 0;
    std::size_t core_chars = 0;
    bool core_has_other = false;
    std::size_t others_since_letter = 0;
    for (std::size_t at = 0; at < token.size();) {
        const unicode::Decoded d = unicode::decode_at(token, at);
        const bool letter = unicode::is_letter(d.value);
        at += d.length;
        if (letter) {
            if (core_begin == std::string_view::npos) {
                core_begin = at - d.length;
            } else if (others_since_letter > 0) {
                core_has_other = true;
            }
            core_end = at;
            core_chars += others_since_letter + 1;
            others_since_letter = 0;
        } else if (core_begin != std::string_view::npos) {
            ++others_since_letter;
        }
    }
    if (core_begin == std::string_view::npos || core_has_other) return std::nullopt;
    const std::string_view core = token.substr(core_begin, core_end - core_begin);

    const auto replaced = [&](std::string_view cased) -> std::optional<std::string> {
        if (cased == core) return std::nullopt;
        std::string out;
        out.reserve(token.size() + cased.size());
        out.append(token.substr(0, core_begin));
        out.append(cased);
        out.append(token.substr(core_end));
        return out;
    };

    if (!dictionary.fix_index.empty()) {
        const auto fix = dictionary.fix_index.find(unicode::to_lower(core));
        if (fix != dictionary.fix_index.end()) return replaced(apply_case(core, fix->second));
    }
    if (core_chars < 3 || dictionary.term_index.empty()) return std::nullopt;

    const std::u32string k = fold_u32(core);
    auto found = dictionary.term_index.find(to_utf8(k));
    if (found == dictionary.term_index.end()) {
        if (core_chars == 3) return std::nullopt;
        const NearMatch match = dictionary.near_terms.key_count == dictionary.term_index.size()
                                    ? find_near_indexed(dictionary.near_terms, k)
                                    : find_near_walk(dictionary, k);
        if (match.count != 1) return std::nullopt;
        found = dictionary.term_index.find(*match.key);
        if (found == dictionary.term_index.end()) return std::nullopt;
    }
    const std::vector<std::string>& candidates = found->second;
    if (candidates.size() != 1) return std::nullopt;  // ambiguous key
    const std::string& term = candidates.front();
    if (term == core) return std::nullopt;
    return replaced(apply_case(core, term));
}

std::string correct_text(const TermDictionary& dictionary, std::string_view text) {
    if (dictionary.term_index.empty() && dictionary.fix_index.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t token_begin = std::string_view::npos;
    const auto flush = [&](std::size_t end) {
        if (token_begin == std::string_view::npos) return;
        const std::string_view token = text.substr(token_begin, end - token_begin);
        if (std::optional<std::string> replacement = correct_token(dictionary, token)) {
            out += *replacement;
        } else {
            out += token;
        }
        token_begin = std::string_view::npos;
    };
    for (std::size_t at = 0; at < text.size();) {
        const unicode::Decoded d = unicode::decode_at(text, at);
        if (unicode::is_whitespace(d.value)) {
            flush(at);
            out.append(text.substr(at, d.length));
        } else if (token_begin == std::string_view::npos) {
            token_begin = at;
        }
        at += d.length;
    }
    flush(text.size());
    return out;
}

}  // namespace ardel::ocr
