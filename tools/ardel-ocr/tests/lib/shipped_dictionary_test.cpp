// Tests of the dictionary the desktop program ships: it loads, it is unambiguous, its fixes can
// take effect, and it corrects misread lettering without touching common words of notes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lib/dictionary.h"

namespace ardel::ocr {
namespace {

class ShippedDictionary : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ifstream file(ARDEL_SHIPPED_DICTIONARY, std::ios::binary);
        ASSERT_TRUE(file) << ARDEL_SHIPPED_DICTIONARY;
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        // The object form: a list of the other forms would carry no fixes.
        ASSERT_TRUE(text.find("\"terms\"") != std::string::npos);
        ASSERT_TRUE(text.find("\"fixes\"") != std::string::npos);
        auto loaded = load_dictionary(text);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        dictionary_ = std::make_unique<TermDictionary>(std::move(*loaded));
    }
    static void TearDownTestSuite() { dictionary_.reset(); }
    static const TermDictionary& dictionary() { return *dictionary_; }

  private:
    static inline std::unique_ptr<TermDictionary> dictionary_;
};

TEST_F(ShippedDictionary, HasEnoughTermsAndFixes) {
    EXPECT_GE(dictionary().term_index.size(), 500u);
    EXPECT_FALSE(dictionary().fix_index.empty());
}

TEST_F(ShippedDictionary, NoKeyIsAmbiguous) {
    // A key with two terms never corrects anything: a term listed twice or an accent twin.
    for (const auto& [key, terms] : dictionary().term_index) {
        EXPECT_EQ(terms.size(), 1u) << key;
    }
}

TEST_F(ShippedDictionary, EveryFixCanTakeEffect) {
    for (const auto& [key, replacement] : dictionary().fix_index) {
        // Only letters reach the fix lookup, and a fix that equals a term's key would hide it.
        const auto corrected = correct_token(dictionary(), key);
        EXPECT_TRUE(corrected.has_value()) << key;
        EXPECT_FALSE(dictionary().term_index.contains(fold_key(key))) << key;
        EXPECT_NE(fold_key(key), fold_key(replacement)) << key;
    }
}

struct LineCase {
    const char* text;
    const char* expected;
};

class ShippedCorrections : public ShippedDictionary,
                           public testing::WithParamInterface<LineCase> {};

TEST_P(ShippedCorrections, Corrects) {
    EXPECT_EQ(correct_text(dictionary(), GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lettering, ShippedCorrections,
    testing::Values(LineCase{"RNECHANICAL ROOM 104", "MECHANICAL ROOM 104"},
                    LineCase{"DRAVVING NO. A-101 DRAVVN BY: JS", "DRAWING NO. A-101 DRAWN BY: JS"},
                    LineCase{"SEE CLETAIL 5/A-501", "SEE DETAIL 5/A-501"},
                    LineCase{"TVP. U.N.O.", "TYP. U.N.O."},
                    LineCase{"FACADE ELEVATION", "FAÇADE ELEVATION"}, LineCase{"Facade", "Façade"},
                    LineCase{"(CONCRTE), INSULATON", "(CONCRETE), INSULATION"},
                    LineCase{"STEEL BEAM W12x26 @ 16\" O.C.", "STEEL BEAM W12x26 @ 16\" O.C."}));

// Common words of notes that lie one edit from a term must stay as they are.
class ShippedKeepsWords : public ShippedDictionary,
                          public testing::WithParamInterface<const char*> {};

TEST_P(ShippedKeepsWords, Unchanged) {
    const std::string word = GetParam();
    EXPECT_EQ(correct_text(dictionary(), word), word);
}

INSTANTIATE_TEST_SUITE_P(NoteWords, ShippedKeepsWords,
                         testing::Values("WITH", "OVER", "AFTER", "AROUND", "SIZE", "SIDE", "THREE",
                                         "HAVE", "SOME", "STILL", "RAIL", "MAIN", "LAYER", "TRADE",
                                         "POUR", "PITCH", "TUBE", "STEPS", "WIRE", "THIS", "THAT",
                                         "WHEN", "FORM", "HERE", "LIKE", "TIME", "LEFT", "STORY",
                                         "TEST", "FREE", "SHOW", "CLOSE", "VALUE", "HAND", "LIGHT",
                                         "RIGHT", "JUST", "PART"));

// Words of drawings that lie one edit from a single term must not be turned into it: BEVEL beside
// LEVEL, POLES beside PILES, VOLTS beside BOLTS, and the words beside the terms that keep those
// (EDGE beside LEDGE, LINEAR beside LINER, BOTH and PATH beside words left out for their sake).
INSTANTIATE_TEST_SUITE_P(
    DrawingWords, ShippedKeepsWords,
    testing::Values("BEVEL", "BERM", "POLES", "PONDS", "VOLTS", "WATTS", "COILS", "CLAMP", "SEALER",
                    "BACKER", "BEDDING", "BROOM", "SHEEN", "TILT", "TINTED", "LINEAR", "LINER",
                    "EDGE", "BOXES", "STAMPED", "DESIGNER", "RETAINER", "VANES", "STRUT", "STUB",
                    "SILT", "MITER", "SIDEWALL", "PLANTERS", "MULCH", "HANGAR", "PAVED", "BOTH",
                    "GAPS", "BATH", "PATH", "HOTEL", "WEDGE", "LODGE", "TEMPER", "CEIL", "CORR",
                    "TECH", "EXCL", "DEPT", "KEPT", "CELL", "TELL", "BELL", "DEPOT", "DISH",
                    "CANTED", "CLIPS", "KNOB", "RAKED", "STILES", "STYLE", "SPLAYED", "SPRAYED",
                    "WEIR", "WINCH", "KNEE", "BORING", "SOFA", "CHAMBERS", "THROUGH", "STOOD",
                    "PINS", "DRILL", "BOWL", "HITS"));

}  // namespace
}  // namespace ardel::ocr
