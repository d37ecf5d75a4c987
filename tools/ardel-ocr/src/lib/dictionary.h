// Term dictionary: loading aec-terms.json and correcting recognised text against it.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::ocr {

// The keys of a term index grouped by their length in characters and stored as UTF-32, so the
// near-term search compares only keys of a fitting length and never decodes UTF-8 while it does.
struct NearTermIndex {
    struct Bucket {
        std::u32string chars;           // the keys of this length, one after another
        std::vector<std::string> keys;  // the same keys in UTF-8, in the same order
    };
    std::vector<Bucket> by_length;  // indexed by the length in characters
    std::size_t key_count = 0;      // number of keys indexed, to notice a stale index
};

struct TermDictionary {
    // folded key -> the trimmed terms with that key, in file order (std::string compares bytes)
    std::map<std::string, std::vector<std::string>> term_index;
    // lower-cased trimmed fix key -> trimmed replacement
    std::map<std::string, std::string> fix_index;
    // Built by load_dictionary from term_index; after changing term_index by hand, call
    // index_near_terms. An index whose key count does not match term_index is passed over in
    // favour of a slower walk over term_index itself.
    NearTermIndex near_terms{};
};

// Parses the dictionary file's text (object form, positional form or list form). Fails with
// "dictionary is not valid JSON: " and the JSON reader's or the form's message.
std::expected<TermDictionary, std::string> load_dictionary(std::string_view text);

// Rebuilds the near-term index of the dictionary from its term_index.
void index_near_terms(TermDictionary& dictionary);

// Corrects every whitespace-separated token of the text; whitespace stays as it is.
std::string correct_text(const TermDictionary& dictionary, std::string_view text);

// The replacement for one token, or nothing when the token stays unchanged.
std::optional<std::string> correct_token(const TermDictionary& dictionary, std::string_view token);

// Lower-cases each character and removes the accents of the fold table.
std::string fold_key(std::string_view text);

// The replacement in the capitalisation of the source.
std::string apply_case(std::string_view source, std::string_view replacement);

}  // namespace ardel::ocr
