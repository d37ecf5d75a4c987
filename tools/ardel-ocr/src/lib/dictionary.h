// Term dictionary: loading aec-terms.json and correcting recognised text against it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::ocr {

struct TermDictionary {
    // folded key -> the trimmed terms with that key, in file order (std::string compares bytes)
    std::map<std::string, std::vector<std::string>> term_index;
    // lower-cased trimmed fix key -> trimmed replacement
    std::map<std::string, std::string> fix_index;
};

// Parses the dictionary file's text (object form, positional form or list form). Fails with
// "dictionary is not valid JSON: " and the JSON reader's or the form's message.
std::expected<TermDictionary, std::string> load_dictionary(std::string_view text);

// Corrects every whitespace-separated token of the text; whitespace stays as it is.
std::string correct_text(const TermDictionary& dictionary, std::string_view text);

// The replacement for one token, or nothing when the token stays unchanged.
std::optional<std::string> correct_token(const TermDictionary& dictionary, std::string_view token);

// Lower-cases each character and removes the accents of the fold table.
std::string fold_key(std::string_view text);

// The replacement in the capitalisation of the source.
std::string apply_case(std::string_view source, std::string_view replacement);

}  // namespace ardel::ocr
