// Tests of reading the dictionary file, folding keys, carrying case and correcting text.
#include "lib/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ardel::ocr {
namespace {

// This is the message for text that is valid JSON but fits none of the accepted forms.
constexpr const char* kForm =
    "dictionary is not valid JSON: data did not match any variant of untagged enum "
    "DictionaryFile";
// This prefix is followed by the reader's position and reason, so cases using it match only the
// start.
constexpr const char* kNotJson = "dictionary is not valid JSON: parse error at ";

// ---- load_dictionary -----------------------------------------------------------------------

using Terms = std::map<std::string, std::vector<std::string>>;
using Fixes = std::map<std::string, std::string>;

struct LoadCase {
    const char* name;
    std::string text;
    // Each term key is the folded form of a term, and it lists every original spelling in file
    // order. Each fix key is trimmed and lower-cased, and it maps to the trimmed replacement.
    Terms terms;
    Fixes fixes;
};

class LoadAccepts : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadAccepts, BuildsIndexes) {
    const LoadCase& c = GetParam();
    const auto loaded = load_dictionary(c.text);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The whole maps are compared, so any stray or missing key fails the test, not just a wrong
    // value.
    EXPECT_EQ(loaded->term_index, c.terms);
    EXPECT_EQ(loaded->fix_index, c.fixes);
}

// Three forms are accepted: an object with optional "terms" and "fixes", a positional array of a
// term list and an optional fix object, or a plain list of strings. "façade" is indexed under
// "facade". Lower-casing a fix key uses the full mapping, so Σ becomes σ and İ becomes i followed
// by U+0307. A fix whose key or value trims to nothing is skipped, as " " and " \t" are.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoadAccepts,
    testing::Values(
        LoadCase{"ObjectForm",
                 R"({"terms": ["Beam", "façade"], "fixes": {"rnortar": "mortar"}})",
                 {{"beam", {"Beam"}}, {"facade", {"façade"}}},
                 {{"rnortar", "mortar"}}},
        LoadCase{"ObjectWithoutKeys", "{}", {}, {}},
        LoadCase{"OtherKeysIgnored",
                 R"({"version": 3, "notes": {"x": [1, null]}, "terms": ["beam"]})",
                 {{"beam", {"beam"}}},
                 {}},
        LoadCase{
            "PositionalBoth", R"([["beam"], {"rn": "m"}])", {{"beam", {"beam"}}}, {{"rn", "m"}}},
        LoadCase{"PositionalTermsOnly", R"([["beam"]])", {{"beam", {"beam"}}}, {}},
        LoadCase{"EmptyArray", "[]", {}, {}},
        LoadCase{
            "ListForm", R"(["beam", "joist"])", {{"beam", {"beam"}}, {"joist", {"joist"}}}, {}},
        LoadCase{"ListOfOneString", R"(["beam"])", {{"beam", {"beam"}}}, {}},
        // Terms are trimmed of White_Space, empty ones skipped; a repeated or accent-twin
        // term stands in the same list in file order.
        LoadCase{"TermsTrimmedAndGrouped",
                 "{\"terms\": [\" Beam\\t\", \"\\u00a0\", \"\", \"BEAM\", \"Café\", \"cafe\", "
                 "\"beam\", \"beam\"]}",
                 {{"beam", {"Beam", "BEAM", "beam", "beam"}}, {"cafe", {"Café", "cafe"}}},
                 {}},
        // Among keys equal after trimming and lower-casing, the one sorting last byte by
        // byte wins: " RN " < "Rn" < "rn".
        LoadCase{"FixKeysLowerCasedLastSortWins",
                 R"({"fixes": {"rn": "last", "Rn": "middle", " RN ": "first"}})",
                 {},
                 {{"rn", "last"}}},
        LoadCase{"FixKeyLowerCasedInFull",
                 R"({"fixes": {"ΟΔΟΣ": "x", "İ": "y"}})",
                 {},
                 {{"οδος", "x"}, {"i\u0307", "y"}}},
        LoadCase{"RepeatedFixKeyTakesLastValue",
                 R"({"fixes": {"rn": "a", "rn": "b"}})",
                 {},
                 {{"rn", "b"}}},
        LoadCase{"EmptyFixesSkipped",
                 R"({"fixes": {" ": "x", "rn": " \t", "vv": " w "}})",
                 {},
                 {{"vv", "w"}}},
        LoadCase{"AllowedSurroundingWhitespace", " \t\r\n[]\r\n\t ", {}, {}},
        LoadCase{"RepeatedKeyBelowTopLevel",
                 R"({"notes": {"a": 1, "a": 2}, "terms": ["beam"]})",
                 {{"beam", {"beam"}}},
                 {}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    std::string text;
    std::string message;  // the whole message, or its start when it names the reader's place
    bool exact;
};

class LoadRejects : public testing::TestWithParam<RejectCase> {};

// When only a prefix is known, the message must also not carry the form message. A syntax error is
// reported as a parse error and not as a mismatch of forms.
TEST_P(LoadRejects, FailsWithMessage) {
    const RejectCase& c = GetParam();
    const auto loaded = load_dictionary(c.text);
    ASSERT_FALSE(loaded.has_value());
    if (c.exact) {
        EXPECT_EQ(loaded.error(), c.message);
    } else {
        EXPECT_TRUE(loaded.error().starts_with(c.message)) << loaded.error();
        EXPECT_EQ(loaded.error().find("DictionaryFile"), std::string::npos) << loaded.error();
    }
}

// A key repeated at the top level makes the form fail, while repeats inside "fixes" or below the
// top level are accepted. Only space, tab, CR and LF may surround the value, so a byte order mark,
// a vertical tab, a form feed and a no-break space are all refused. In "[] x" the reader stops at
// column 4, where the x stands.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoadRejects,
    testing::Values(
        RejectCase{"TermsTwice", R"({"terms": ["a"], "terms": ["b"]})", kForm, true},
        RejectCase{"FixesTwice", R"({"fixes": {}, "fixes": {}})", kForm, true},
        RejectCase{"OtherKeyTwice", R"({"note": 1, "terms": [], "note": 2})", kForm, true},
        RejectCase{"NullFixes", R"({"terms": ["a"], "fixes": null})", kForm, true},
        RejectCase{"NullTerms", R"({"terms": null})", kForm, true},
        RejectCase{"TermNotString", R"({"terms": ["a", 1]})", kForm, true},
        RejectCase{"FixValueNotString", R"({"fixes": {"a": "b", "c": 1}})", kForm, true},
        // The first value for a repeated key is read too, even though a later one replaces it.
        RejectCase{"ReplacedFixValueNotString", R"({"fixes": {"a": 1, "a": "b"}})", kForm, true},
        RejectCase{"FixesAsArray", R"({"fixes": ["a"]})", kForm, true},
        RejectCase{"PositionalThreeElements", R"([["a"], {}, {}])", kForm, true},
        RejectCase{"PositionalFixesNotObject", R"([["a"], ["b"]])", kForm, true},
        RejectCase{"PositionalNullFixes", R"([["a"], null])", kForm, true},
        RejectCase{"ListWithNumber", R"(["a", 2])", kForm, true},
        RejectCase{"String", R"("beam")", kForm, true}, RejectCase{"Number", "42", kForm, true},
        RejectCase{"Null", "null", kForm, true},
        RejectCase{"Empty", "",
                   "dictionary is not valid JSON: parse error at line 1, column 1: syntax error "
                   "while parsing value - unexpected end of input; expected '[', '{', or a "
                   "literal",
                   true},
        RejectCase{"ByteOrderMark", "\xEF\xBB\xBF[]",
                   "dictionary is not valid JSON: parse error at line 1, column 1: ", false},
        RejectCase{"TrailingText", "[] x",
                   "dictionary is not valid JSON: parse error at line 1, column 4: ", false},
        RejectCase{"TrailingValue", "{} {}", kNotJson, false},
        // The reader would stop at a NUL byte as at the end of the text.
        RejectCase{"NulAfterValue", std::string("[]\0", 3),
                   "dictionary is not valid JSON: parse error at line 1, column 3: syntax error "
                   "while parsing value - invalid literal; last read: '[]<U+0000>'; expected end "
                   "of input",
                   true},
        RejectCase{"NulThenMore", std::string("{\"terms\": [\"beam\"]}\n \0 x", 24),
                   "dictionary is not valid JSON: parse error at line 2, column 2: ", false},
        RejectCase{"NulInString", std::string("[\"be\0am\"]", 9), kNotJson, false},
        RejectCase{"VerticalTabBefore", "\v[]", kNotJson, false},
        RejectCase{"FormFeedAfter", "[]\f", kNotJson, false},
        RejectCase{"NoBreakSpaceBefore", "\xC2\xA0[]", kNotJson, false},
        RejectCase{"TrailingComma", R"({"terms": ["a",]})", kNotJson, false},
        RejectCase{"Comment", "// terms\n[]", kNotJson, false},
        RejectCase{"SecondLine", "{\n  \"terms\": [\"a\" \"b\"]\n}",
                   "dictionary is not valid JSON: parse error at line 2, column ", false},
        RejectCase{"IllFormedUtf8", "[\"\xFF\"]", kNotJson, false}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(LoadDictionary, ReaderMessageIsValidUtf8) {
    // The reader quotes the byte it stopped at; a lone byte of a character must not reach the
    // message as it is.
    const auto loaded = load_dictionary("\xC3 []");
    ASSERT_FALSE(loaded.has_value());
    const std::string& message = loaded.error();
    // The test checks only that the raw byte is absent; how the message quotes it is left open.
    EXPECT_EQ(message.find('\xC3'), std::string::npos) << message;
}

// ---- fold_key ------------------------------------------------------------------------------

// Every accented letter of the fold table and the letter it is written as.
std::vector<std::pair<char32_t, char>> fold_table() {
    // Each row pairs one accented lower-case letter with the ASCII letter it folds to.
    std::vector<std::pair<char32_t, char>> rows;
    const auto add = [&](char plain, std::u32string_view letters) {
        for (char32_t c : letters) rows.emplace_back(c, plain);
    };
    // This steps by two from one odd code point to another, so each range contributes only its odd
    // members. There are 12 for a, 8 for e, 12 for o and 7 for u.
    const auto add_odd = [&](char plain, char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; c += 2) rows.emplace_back(c, plain);
    };
    // The listed letters number 69, and with the 39 from the odd ranges they make the 108 rows
    // checked below.
    add('a', U"àáâãäåāăą");
    add_odd('a', 0x1EA1, 0x1EB7);
    add('c', U"çćč");
    add('d', U"ďđ");
    add('e', U"èéêëēėę");
    add_odd('e', 0x1EB9, 0x1EC7);
    add('g', U"ğ");
    add('i', U"ìíîïĩīįỉị");
    add('l', U"ł");
    add('n', U"ñńň");
    add('o', U"òóôõöøōőơ");
    add_odd('o', 0x1ECD, 0x1EE3);
    add('r', U"ř");
    add('s', U"śşš");
    add('t', U"ţť");
    add('u', U"ùúûüũūůűųư");
    add_odd('u', 0x1EE5, 0x1EF1);
    add('y', U"ýÿỳỵỷỹ");
    add('z', U"źżž");
    return rows;
}

// This writes one to three UTF-8 bytes, which covers every code point these tests pass it, all of
// them below U+10000.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For two bytes the top five payload bits go in the lead byte: U+00E7 gives 0xC3 then
        // 0xA7.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(FoldKey, WholeTableFoldsAndSoDoCapitals) {
    const auto rows = fold_table();
    ASSERT_EQ(rows.size(), 108u);  // guards this table against a dropped row
    for (const auto& [letter, plain] : rows) {
        EXPECT_EQ(fold_key(utf8(letter)), std::string(1, plain))
            << "U+" << std::hex << static_cast<int>(letter);
    }
    // The capitals fold the same way because they are lower-cased first: À Ø Đ Ś Ž Ạ Ư Ỹ.
    EXPECT_EQ(fold_key("ÀØĐŚŽẠƯỸ"), "aodszauy");
}

TEST(FoldKey, NeighboursOfTheVietnameseRangesStay) {
    // The even code points of those ranges are capitals (they lower-case into the range); the
    // code points just outside stay as they are after lower-casing.
    EXPECT_EQ(fold_key(utf8(0x1EA0)), "a");
    EXPECT_EQ(fold_key(utf8(0x1E9F)), utf8(0x1E9F));
    EXPECT_EQ(fold_key(utf8(0x1EFB)), utf8(0x1EFB));
}

struct FoldCase {
    const char* name;
    std::string text;
    std::string key;
};

class FoldKeyCases : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldKeyCases, Folds) { EXPECT_EQ(fold_key(GetParam().text), GetParam().key); }

// Folding lower-cases each character and then maps the table letters to ASCII. İ folds to plain i
// here, whereas a fix key keeps the combining dot. ß and ẞ both become "ss". Letters outside the
// table, such as æ and ě, are only lower-cased. Characters with no case change, such as ª, µ, ²,
// the no-break space and the thin space, pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldKeyCases,
    testing::Values(
        FoldCase{"AsciiLowered", "Beam-01 / B", "beam-01 / b"},
        FoldCase{"SharpS", "Straße", "strasse"}, FoldCase{"CapitalSharpS", "STRAẞE", "strasse"},
        FoldCase{"DottedCapitalIIsPlainI", "İzolasyon", "izolasyon"},
        FoldCase{"DotlessIStays", "ı", "ı"},
        // Each character on its own: a capital sigma at the end lower-cases to σ, not ς.
        FoldCase{"SigmaNotFinal", "ΟΔΟΣ", "οδοσ"},
        FoldCase{"LettersOutsideTableStay", "æœðþĕěÆŒ", "æœðþĕěæœ"},
        FoldCase{"BelowLatin1LettersUntouched", "ª µ º", "ª µ º"},
        FoldCase{"DigitsSymbolsWhitespace", "m² ½\u00A0\u2009°", "m² ½\u00A0\u2009°"},
        FoldCase{"RomanNumeralLowered", "Ⅻ", "ⅻ"}, FoldCase{"Facade", "FAÇADE", "facade"},
        FoldCase{"Vietnamese", "Tường", "tuong"}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// ---- apply_case ----------------------------------------------------------------------------

struct CaseCase {
    const char* name;
    // The source is the token as read, and the replacement is the dictionary's spelling of it.
    std::string source;
    std::string replacement;
    std::string expected;
};

class ApplyCase : public testing::TestWithParam<CaseCase> {};

TEST_P(ApplyCase, CarriesCase) {
    const CaseCase& c = GetParam();
    EXPECT_EQ(apply_case(c.source, c.replacement), c.expected);
}

// The expected rules are these. A source with no cased letters takes the replacement as it is. An
// all-upper source upper-cases it in full, so ß becomes SS. An all-lower source lower-cases it
// with the final-sigma rule. A title-case source upper-cases the first character in full and
// lower-cases the rest. Any mix keeps the dictionary spelling. ǅ counts as neither upper nor
// lower, so "ǅa" gives no pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyCase,
    testing::Values(CaseCase{"NoLetters", "12-3", "Mortar", "Mortar"},
                    CaseCase{"AllUpper", "MORTR", "mortar", "MORTAR"},
                    CaseCase{"AllUpperSharpS", "STRASE", "Straße", "STRASSE"},
                    CaseCase{"AllUpperIgnoresNonLetters", "A1", "beam", "BEAM"},
                    CaseCase{"AllLower", "façade", "FAÇADE", "façade"},
                    CaseCase{"AllLowerFinalSigma", "οδοσ", "ΟΔΟΣ", "οδος"},
                    CaseCase{"AllLowerDottedCapitalI", "izo", "İZO", "i\u0307zo"},
                    CaseCase{"Title", "Mortr", "mORTAR", "Mortar"},
                    CaseCase{"TitleFirstCharacterFullMapping", "Ssa", "ßA", "SSa"},
                    CaseCase{"TitleFirstCharacterNotLetter", "Ab", "(x)Y", "(x)y"},
                    CaseCase{"TitleEmptyReplacement", "Ab", "", ""},
                    CaseCase{"MixedKeepsDictionarySpelling", "cONcrte", "Concrete", "Concrete"},
                    CaseCase{"MixedUpperThenLowerThenUpper", "ConcretE", "concrete", "concrete"},
                    CaseCase{"UncasedLetters", "水道", "Abc", "Abc"},
                    CaseCase{"TitlecaseLetterIsNeither", "ǅa", "dza", "dza"}),
    [](const testing::TestParamInfo<CaseCase>& info) { return std::string(info.param.name); });

// ---- correct_token / correct_text ------------------------------------------------------------

class Correction : public testing::Test {
  protected:
    void SetUp() override {
        // The terms hold deliberate twins: "Café" and "cafe" fold alike, "lintel" is listed twice,
        // and "mortar" and "mORTAR" share a key. "gable" and "cable" are one edit apart. One fix
        // maps "mortr" to itself, and the fix keys "lintel" and "kerbs" cover words that also have
        // term matches.
        auto loaded = load_dictionary(R"({
            "terms": ["concrete", "façade", "dry-wall", "sub floor", "Straße", "ΟΔΟΣ",
                      "Café", "cafe", "lintel", "lintel", "gable", "cable", "bât", "Ås",
                      "mortar", "mORTAR", "Insulation", "kerb", "mast"],
            "fixes": {"rn": "m", "tbe": "the", "rnortr": "mortar", "re-bar": "rebar",
                      "pourtre": "poutre", "mortr": "mortr", "lintel": "lintels",
                      "kerbs": "curbs"}
        })");
        // An ASSERT in SetUp ends the test before the body runs, so no case uses a half-built
        // dictionary.
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        dictionary = std::move(*loaded);
    }
    TermDictionary dictionary;
};

struct TokenCase {
    const char* name;
    std::string text;
    std::string expected;
    bool one_token = true;  // also checked through correct_token
};

// The fixture's dictionary is shared with a table of token cases, so each case runs against the
// same terms and fixes.
class CorrectText : public Correction, public testing::WithParamInterface<TokenCase> {};

TEST_P(CorrectText, Corrects) {
    const TokenCase& c = GetParam();
    // The whole-text function always returns a string; tokens that are not corrected come back as
    // they were.
    EXPECT_EQ(correct_text(dictionary, c.text), c.expected);
    // correct_token agrees on a single token: nothing when it stays, the text when it changes.
    if (c.one_token) {
        const auto token = correct_token(dictionary, c.text);
        if (c.text == c.expected) {
            EXPECT_FALSE(token.has_value()) << *token;
        } else {
            EXPECT_EQ(token, c.expected);
        }
    }
}

// TwoNearKeys fails because "xable" is one substitution from both "gable" and "cable".
// CaseTwinsAmbiguous fails because the key "mortar" has two spellings. TranspositionIsTwoEdits
// fails because swapping "el" costs a deletion and an insertion. FixBeatsNearTerm works because
// "kerbs" is a fix key, even though "kerb" is one edit away.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectText,
    testing::Values(
        // Near terms keep the punctuation around the word and carry its case.
        TokenCase{"PunctuationAroundMissingLetter", "(CONCRTE),", "(CONCRETE),"},
        TokenCase{"TitleCaseNear", "Concrte", "Concrete"},
        TokenCase{"LowerNear", "concretee", "concrete"},
        TokenCase{"MixedCaseGetsFileSpelling", "cONcrte", "concrete"},
        TokenCase{"SubstitutionNear", "concreto", "concrete"},
        TokenCase{"DigitPrefixKept", "3concrte.", "3concrete."},
        // Accents: terms match without them and give the accented spelling.
        TokenCase{"AccentRestoredLower", "facade", "façade"},
        TokenCase{"AccentRestoredUpper", "FACADE:", "FAÇADE:"},
        TokenCase{"AccentRestoredTitle", "Facade", "Façade"},
        TokenCase{"AccentedNear", "FAÇDE", "FAÇADE"}, TokenCase{"SharpSTitle", "Strasse", "Straße"},
        TokenCase{"CapitalSharpSUpper", "STRAẞE", "STRASSE"},
        TokenCase{"SharpSUpperUnchanged", "STRASSE", "STRASSE"},
        TokenCase{"FinalSigmaFromLowerToken", "οδοσ", "οδος"},
        TokenCase{"DottedCapitalIUpper", "İNSULATION", "INSULATION"},
        TokenCase{"ExactTermUnchanged", "concrete", "concrete"},
        TokenCase{"ExactTermOtherCaseUnchanged", "CONCRETE", "CONCRETE"},
        // Hyphen and space inside a term: reached through the near-term search only.
        TokenCase{"HyphenatedTermFromJoinedWord", "DRYWALL", "DRY-WALL"},
        TokenCase{"HyphenatedTermTitle", "Drywall", "Dry-wall"},
        TokenCase{"SpacedTermFromJoinedWord", "subfloor", "sub floor"},
        // Between letters, a digit, hyphen, apostrophe, full stop or slash stops correction.
        TokenCase{"DigitInside", "conc3te", "conc3te"},
        TokenCase{"HyphenInside", "conc-rte", "conc-rte"},
        TokenCase{"ApostropheInside", "concrte's", "concrte's"},
        TokenCase{"SlashInside", "concrte/mortr", "concrte/mortr"},
        TokenCase{"FixKeyWithHyphenNeverApplies", "re-bar", "re-bar"},
        // Fixes: regardless of case, not of accents, before the terms.
        TokenCase{"FixLower", "rnortr", "mortar"}, TokenCase{"FixUpper", "RNORTR", "MORTAR"},
        TokenCase{"FixTitle", "Pourtre", "Poutre"},
        TokenCase{"FixNotAccentInsensitive", "pourtré", "pourtré"},
        TokenCase{"FixOfTwoLetters", "RN", "M"}, TokenCase{"FixOfThreeLetters", "(tbe)", "(the)"},
        TokenCase{"FixBeatsExactTerm", "Lintel", "Lintels"},
        TokenCase{"FixBeatsNearTerm", "kerbs", "curbs"},
        // A fix key whose replacement leaves it as it is ends the search: no near term.
        TokenCase{"FixToItselfStopsSearch", "mortr", "mortr"},
        // Ambiguous keys: twins by accent and a term listed twice; also two near keys.
        TokenCase{"AccentTwinsExact", "CAFE", "CAFE"},
        TokenCase{"AccentTwinsNear", "cafes", "cafes"},
        TokenCase{"CaseTwinsAmbiguous", "Mortra", "Mortra"},
        TokenCase{"TwoNearKeys", "xable", "xable"},
        TokenCase{"TermListedTwiceNear", "LINTL", "LINTL"},
        TokenCase{"OneOfTwoNeighboursExact", "gable", "gable"},
        TokenCase{"TranspositionIsTwoEdits", "gabel", "gabel"},
        // Lengths: 1-2 letters only by a fix, 3 letters exact only, 4+ also near.
        TokenCase{"TwoLettersExactTermIgnored", "as", "as"},
        TokenCase{"ThreeLettersExact", "BAT", "BÂT"},
        TokenCase{"ThreeLettersNearIgnored", "bst", "bst"},
        // The limits count the core before folding: Maß folds to "mass", one edit from "mast".
        TokenCase{"LengthCountedBeforeFolding", "Maß", "Maß"},
        TokenCase{"FourLettersNear", "kerv", "kerb"}, TokenCase{"NoLetters", "12.50", "12.50"},
        TokenCase{"SymbolsOnly", "-->", "-->"},
        // Whitespace is copied in place; every White_Space character separates tokens.
        TokenCase{"TabAndLineFeedStay", "Concrte\tfacade\nmortr", "Concrete\tfaçade\nmortr", false},
        TokenCase{"NoBreakAndThinSpacesSeparate", "facade\u00A0concrte\u2009kerv\u202F",
                  "façade\u00A0concrete\u2009kerb\u202F", false},
        TokenCase{"RunsNotCollapsed", "  facade  ", "  façade  ", false},
        TokenCase{"OnlyWhitespace", " \t\n\u3000", " \t\n\u3000", false},
        TokenCase{"Empty", "", "", false}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(CorrectEmptyDictionary, ReturnsTextUnchanged) {
    // Each file loads without error but yields no terms and no fixes: " " trims to nothing and
    // "other" is ignored.
    for (const char* file : {"[]", "{}", R"({"other": 1})", R"({"terms": [" "]})"}) {
        const auto loaded = load_dictionary(file);
        ASSERT_TRUE(loaded.has_value()) << file;
        EXPECT_EQ(correct_text(*loaded, "Concrte  FACADE\trn"), "Concrte  FACADE\trn") << file;
    }
    // A default dictionary passes even a byte that is not valid UTF-8 through unchanged.
    EXPECT_EQ(correct_text(TermDictionary{}, "x \xFF y"), "x \xFF y");
}

// ---- The near-term search against a plain reference ------------------------------------------

// The textbook distance, to check the search against.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
    // The distance is kept in a single row. The diagonal holds the previous row's value at j - 1
    // before it is overwritten. "gabel" against "gable" gives 2.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::u32string decode(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length, so this reads only well-formed UTF-8, as these
        // tests build it.
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07
        // for four. "ç" is C3 A7, which gives (3 << 6) | 0x27 = U+00E7.
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; ++k) c = (c << 6) | (text[i + k] & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// The walk in ascending key order on a lower-case token of letters, with no fixes involved.
std::optional<std::string> reference_correction(const TermDictionary& dictionary,
                                                const std::string& token) {
    // The reference ignores fixes and length limits. It is valid here because the test dictionary
    // has no fixes and the tokens have at least four code points.
    const std::string key = fold_key(token);
    auto found = dictionary.term_index.find(key);
    if (found == dictionary.term_index.end()) {
        const std::u32string k = decode(key);
        const std::vector<std::string>* remembered = nullptr;
        for (const auto& [candidate, terms] : dictionary.term_index) {
            const std::u32string other = decode(candidate);
            const std::size_t difference =
                other.size() > k.size() ? other.size() - k.size() : k.size() - other.size();
            // Keys that differ in length by two or more code points cannot be one edit away, so
            // they are skipped without computing the distance.
            if (difference >= 2 || levenshtein(k, other) > 1) continue;
            // A second key within one edit makes the token ambiguous, so no correction is made.
            if (remembered != nullptr) return std::nullopt;
            remembered = &terms;
        }
        if (remembered == nullptr) return std::nullopt;
        // A key listed under several spellings, such as "sseta" from both "ßeta" and "sseta", is
        // ambiguous too.
        if (remembered->size() != 1) return std::nullopt;
        return remembered->front() == token ? std::nullopt
                                            : std::optional(apply_case(token, remembered->front()));
    }
    if (found->second.size() != 1 || found->second.front() == token) return std::nullopt;
    const std::string cased = apply_case(token, found->second.front());
    // Carrying the case can give back the token itself, for example "CONCRETE" for the term
    // "concrete". That counts as no correction.
    return cased == token ? std::nullopt : std::optional(cased);
}

TEST(NearTermSearch, MatchesReferenceWalkOnRandomEdits) {
    // Many terms are one edit from another, for example beam, beams, seam, bearn and walls, wail,
    // wall. "ßeta" and "sseta" fold to one key. So random edits often land near two keys or on a
    // twin.
    const std::vector<std::string> terms = {
        "beam",   "beams",  "bearn",  "seam",    "steam",   "stem",   "stern", "joist",
        "joists", "hoist",  "moist",  "façade",  "facades", "arcade", "décor", "decoy",
        "lintel", "lintol", "mortar", "mortars", "motor",   "rotor",  "ßeta",  "sseta",
        "ôtel",   "hotel",  "hostel", "wall",    "walls",   "wail",   "hall",  "tường"};
    std::string file = "[";
    for (const std::string& term : terms) file += "\"" + term + "\",";
    // The last comma is replaced by the closing bracket, giving the list form ["beam",...].
    file.back() = ']';
    auto loaded = load_dictionary(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The dictionary with its near_terms and the copy without them must both give the reference
    // answer.
    TermDictionary stale = *loaded;
    stale.near_terms = {};  // forces the walk over term_index itself

    // The fixed seed makes every run draw the same 4000 words.
    std::mt19937 random(12345);
    // The alphabet includes accented letters and ß, so the edits also exercise folding.
    const std::u32string alphabet = U"abcdehilmnorstwyôéß";
    int corrected = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u32string word = decode(terms[random() % terms.size()]);
        // One edit often yields a single near key. Two edits often yield none.
        const int edits = 1 + static_cast<int>(random() % 2);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the end, so an insertion can append. A deletion or
            // substitution there does nothing, which leaves the word unedited.
            const std::size_t at = random() % (word.size() + 1);
            const char32_t c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    word.insert(word.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    if (at < word.size()) word.erase(at, 1);
                    break;
                default:
                    if (at < word.size()) word[at] = c;
                    break;
            }
        }
        std::string token;
        for (char32_t c : word) token += utf8(c);
        // Tokens shorter than four code points are skipped, because the near search does not apply
        // to them and the reference would disagree.
        if (word.size() < 4) continue;
        const auto expected = reference_correction(*loaded, token);
        EXPECT_EQ(correct_token(*loaded, token), expected) << token;
        EXPECT_EQ(correct_token(stale, token), expected) << token;
        corrected += expected.has_value();
    }
    // The edits must exercise both outcomes for the comparison to mean anything.
    EXPECT_GT(corrected, 100);
}

}  // namespace
}  // namespace ardel::ocr
