// The benchmark's tile generator: seeded, so every run draws the same tiles.
#include "tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

namespace ardel::bench {
namespace {

using ocr::testing::Bounds;
using ocr::testing::Canvas;
using ocr::testing::Label;

// The first set's note sentences, picked with repeats allowed.
const char* const note_sentences[] = {
    "ALL DIMENSIONS ARE TO FACE OF STUD UNLESS NOTED OTHERWISE",
    "CONTRACTOR SHALL VERIFY ALL DIMENSIONS IN THE FIELD BEFORE STARTING WORK",
    "PROVIDE FIRE BLOCKING AT ALL FLOOR AND CEILING PENETRATIONS",
    "ALL INTERIOR PARTITIONS SHALL EXTEND TO UNDERSIDE OF DECK ABOVE",
    "SEE STRUCTURAL DRAWINGS FOR FOOTING SIZES AND REINFORCING",
    "GYPSUM BOARD CEILING ON METAL FURRING CHANNELS AT 16\" O.C.",
    "PROVIDE BLOCKING FOR ALL WALL MOUNTED ACCESSORIES",
    "SEALANT AND BACKER ROD AT ALL EXTERIOR JOINTS",
    "DO NOT SCALE DRAWINGS. WRITTEN DIMENSIONS GOVERN",
    "REFER TO MECHANICAL DRAWINGS FOR DUCT SIZES AND LOCATIONS",
    "ALL DOORS TO BE 4\" FROM ADJACENT WALL U.N.O.",
    "FINISH FLOOR ELEVATION 100'-0\" SEE CIVIL FOR DATUM",
    "TYPE X GYPSUM BOARD BOTH SIDES TO 1 HOUR RATING",
    "SLOPE SLAB 1/4\" PER FOOT TO FLOOR DRAIN",
    "EXISTING CONSTRUCTION TO REMAIN. PROTECT DURING DEMOLITION",
    "ANCHOR BOLTS 5/8\" DIA. AT 48\" O.C. MAX.",
};

const char* const room_names[] = {
    "KITCHEN",     "LIVING ROOM", "BEDROOM 2",   "MECH. ROOM", "CORRIDOR",   "STAIR 1",
    "ELEV. LOBBY", "TOILET",      "STORAGE",     "OFFICE",     "CONFERENCE", "JANITOR",
    "ELECTRICAL",  "VESTIBULE",   "OPEN OFFICE", "BREAK ROOM", "COPY ROOM",  "LAUNDRY",
};

const char* const marks[] = {"TYP.", "EQ.", "U.N.O.", "CLR.", "SIM.", "NIC", "ALIGN", "VIF"};

const char* const fractions[] = {"1/2", "1/4", "3/4", "1/8", "3/8", "5/8", "7/8"};

// Every choice comes from rng_ in call order, so reordering calls changes all later content for a
// seed. taken_ holds every occupied box, and place() records each drawn label into `tile`.
class Drawer {
  public:
    // `fonts` are the faces labels are drawn in, picked at random; `family` the one titles use.
    Drawer(unsigned seed, Canvas& canvas, std::vector<std::string> fonts, std::string family)
        : rng_(seed), canvas_(canvas), fonts_(std::move(fonts)), family_(std::move(family)) {}

    // Both ends are inclusive: uniform(0, 1) gives 0 or 1.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[std::size_t(uniform(0, int(N) - 1))];
    }

    // Feet 1 to 48 and inches 0 to 11, with a fraction 40% of the time, as in 12'-5 3/8".
    std::string dimension() {
        std::string s = std::to_string(uniform(1, 48)) + "'-" + std::to_string(uniform(0, 11));
        if (chance(0.4)) s += std::string(" ") + pick(fractions);
        return s + "\"";
    }

    // Names may repeat in fonts_, and a repeated name is picked more often.
    const std::string& font() { return fonts_[std::size_t(uniform(0, int(fonts_.size()) - 1))]; }
    const std::string& family() const { return family_; }

    // Places a label if its box, with a margin, is clear of everything placed so far.
    bool place(Label label, int margin = 6) {
        // Measure first on a scratch canvas of the same size; draw only if it fits.
        Canvas scratch(canvas_.width(), canvas_.height());
        auto placed = scratch.text(label);
        Bounds b = ocr::testing::bounds_of(placed.box);
        // Labels keep 8 pixels clear of the tile's edge.
        if (b.x0 < 8 || b.y0 < 8 || b.x1 > canvas_.width() - 8 || b.y1 > canvas_.height() - 8)
            return false;
        // Only the candidate is grown, and taken_ stores unmargined boxes, so the gap to earlier
        // boxes is at least `margin`.
        Bounds grown{b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin};
        // The overlap test is strict, so boxes that only touch do not collide.
        for (const auto& o : taken_)
            if (grown.x0 < o.x1 && o.x0 < grown.x1 && grown.y0 < o.y1 && o.y0 < grown.y1)
                return false;
        canvas_.text(label);
        taken_.push_back(b);
        tile.labels.push_back({label.text, b, label.turn});
        return true;
    }

    // The same strict test, without margin and without reserving.
    bool free(Bounds b) const {
        for (const auto& o : taken_)
            if (b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1) return false;
        return true;
    }
    void reserve(Bounds b) { taken_.push_back(b); }

    // A line that stays clear of the labels: drawn in pieces between them.
    void line(double x0, double y0, double x1, double y1, double width) {
        // The line is cut into 64 equal pieces. A piece is skipped when its box, grown by 3, meets
        // a taken box, so lines break around text.
        const int steps = 64;
        for (int i = 0; i < steps; ++i) {
            double ax = x0 + (x1 - x0) * i / steps, ay = y0 + (y1 - y0) * i / steps;
            double bx = x0 + (x1 - x0) * (i + 1) / steps, by = y0 + (y1 - y0) * (i + 1) / steps;
            Bounds seg{float(std::min(ax, bx) - 3), float(std::min(ay, by) - 3),
                       float(std::max(ax, bx) + 3), float(std::max(ay, by) + 3)};
            if (free(seg)) canvas_.line(ax, ay, bx, by, width);
        }
    }

    // A horizontal or vertical dimension: extension ticks, the line, its text beside it.
    void dimension_line() {
        bool vertical = chance(0.35);
        int length = uniform(120, 420);
        int size = uniform(11, 16);
        std::string text = dimension();
        // Up to 20 positions are tried; when none fits, nothing is drawn.
        for (int attempt = 0; attempt < 20; ++attempt) {
            int x = uniform(40, 980 - (vertical ? 40 : length));
            int y = uniform(40, 980 - (vertical ? length : 40));
            Label label{text, 0, 0, double(size)};
            label.font = font();
            if (!vertical) {
                // The text is centred with an estimated width of 0.6 of the size per character,
                // and set 1.35 sizes above the line.
                label.x = x + length / 2.0 - size * 0.3 * double(text.size());
                label.y = y - size * 1.35;
            } else {
                // Turned text reads upwards beside a vertical dimension, downwards now and then.
                label.turn = chance(0.7) ? -90 : 90;
                // Text turned -90 reads upwards, so it starts low, left of the line; 90 starts
                // high, right of it.
                label.x = label.turn == -90 ? x - size * 1.35 : x + size * 1.35;
                label.y = y + length / 2.0 +
                          (label.turn == -90 ? 1 : -1) * size * 0.3 * double(text.size());
            }
            // The text is placed first, so the line's pieces then break around its reserved box.
            if (!place(label)) continue;
            if (!vertical) {
                line(x, y, x + length, y, 1);
                line(x, y - 6, x, y + 6, 1);
                line(x + length, y - 6, x + length, y + 6, 1);
            } else {
                line(x, y, x, y + length, 1);
                line(x - 6, y, x + 6, y);
                line(x - 6, y + length, x + 6, y + length, 1);
            }
            return;
        }
    }
    void line(double x0, double y0, double x1, double y1) { line(x0, y0, x1, y1, 1); }

    // A bubble with a grid letter or number, or a door tag with a number.
    void tag(bool grid) {
        // A grid tag is a letter from 'A' to 'H' or a number from 1 to 12. A door tag looks like
        // "2" + "0" + "7" + "A" = "207A".
        std::string text = grid ? (chance(0.5) ? std::string(1, char('A' + uniform(0, 7)))
                                               : std::to_string(uniform(1, 12)))
                                : std::to_string(uniform(1, 3)) + (uniform(0, 1) ? "0" : "1") +
                                      std::to_string(uniform(0, 9)) + (chance(0.3) ? "A" : "");
        int size = grid ? uniform(18, 26) : uniform(11, 14);
        for (int attempt = 0; attempt < 20; ++attempt) {
            int cx = uniform(60, 960), cy = uniform(60, 960);
            Canvas scratch(canvas_.width(), canvas_.height());
            Label label{text, 0, 0, double(size)};
            label.font = family_;
            Bounds b = ocr::testing::bounds_of(scratch.text(label).box);
            // The measured size centres the label on (cx, cy).
            label.x = cx - (b.x1 - b.x0) / 2;
            label.y = cy - (b.y1 - b.y0) / 2;
            // A grid circle's radius is 1.1 sizes; a door box reaches 6 pixels past the text on
            // each side.
            double r = grid ? size * 1.1 : (b.x1 - b.x0) / 2 + 6;
            Bounds ring{float(cx - r - 4), float(cy - r - 4), float(cx + r + 4), float(cy + r + 4)};
            // The ring is checked before the label is placed, and reserved only after the shape is
            // drawn, so later items avoid it.
            if (!free(ring) || !place(label, 2)) continue;
            if (grid)
                canvas_.circle(cx, cy, r, 1.5);
            else
                canvas_.rectangle(cx - r, cy - size * 0.9, 2 * r, size * 1.8, 1);
            reserve(ring);
            return;
        }
    }

    // A label of the given text somewhere free.
    void somewhere(const std::string& text, int size, int turn = 0, bool bold = false) {
        // After 30 failed spots the label is left out, with no error.
        for (int attempt = 0; attempt < 30; ++attempt) {
            Label label{text, double(uniform(20, 900)), double(uniform(20, 980)), double(size),
                        turn};
            label.font = font();
            label.bold = bold;
            if (place(label)) return;
        }
    }

    // A note block: sentences wrapped to a width, one label per line.
    void notes(int x, int y, int size, int width_chars, int count) {
        Label heading{"GENERAL NOTES:", double(x), double(y), double(size + 2)};
        heading.font = family_;
        heading.bold = true;
        // Without room for the heading the block is left out.
        if (!place(heading)) return;
        y += int(size * 2.2);
        for (int n = 1; n <= count; ++n) {
            std::string sentence = std::to_string(n) + ". " + pick(note_sentences);
            std::string current;
            std::size_t i = 0;
            // `i <= size` lets the last word, which has no space after it, be taken.
            while (i <= sentence.size()) {
                std::size_t end = sentence.find(' ', i);
                if (end == std::string::npos) end = sentence.size();
                std::string word = sentence.substr(i, end - i);
                // A line is cut once adding the next word and a space would pass width_chars. A
                // single long word still makes a line alone.
                if (!current.empty() && int(current.size() + 1 + word.size()) > width_chars) {
                    // Any line that cannot be placed ends the whole block, so later lines never
                    // jump over a gap.
                    if (!place({current, double(x), double(y), double(size), 0, family_}, 2))
                        return;
                    y += int(size * 1.6);
                    current.clear();
                }
                current += (current.empty() ? "" : " ") + word;
                i = end + 1;
            }
            if (!current.empty() &&
                !place({current, double(x), double(y), double(size), 0, family_}, 2))
                return;
            y += int(size * 1.9);
        }
    }

    void title_block() {
        // The block reaches to x and y 1000, filling the lower right corner.
        int x = uniform(420, 520), y = uniform(640, 720);
        int w = 1000 - x, h = 1000 - y;
        canvas_.rectangle(x, y, w, h, 2);
        canvas_.line(x, y + h * 0.45, x + w, y + h * 0.45, 1);
        canvas_.line(x + w * 0.5, y + h * 0.45, x + w * 0.5, y + h, 1);
        int size = uniform(12, 15);
        std::string project = "PROJECT NO. " + std::to_string(2020 + uniform(0, 6)) + "-" +
                              std::to_string(uniform(100, 999));
        std::string sheet = std::string("SHEET A-") + std::to_string(uniform(1, 5)) + "0" +
                            std::to_string(uniform(1, 9));
        std::string scale = std::string("SCALE: ") + pick(fractions) + "\" = 1'-0\"";
        std::string date = "DATE: " + std::to_string(uniform(1, 12)) + "/" +
                           std::to_string(uniform(10, 28)) + "/2024";
        std::string drawn =
            std::string("DRAWN BY: ") + char('A' + uniform(0, 25)) + char('A' + uniform(0, 25));
        // A title that does not fit is skipped; the block is still drawn.
        place({"FLOOR PLAN - LEVEL " + std::to_string(uniform(1, 9)), double(x + 12),
               double(y + 12), double(uniform(22, 34)), 0, family_, true});
        place({project, double(x + 12), double(y + h * 0.3), double(size), 0, family_});
        place({sheet, double(x + 12), double(y + h * 0.5), double(size + 6), 0, family_, true});
        place({scale, double(x + 12), double(y + h * 0.75), double(size - 1), 0, family_});
        place({date, double(x + w * 0.5 + 10), double(y + h * 0.5), double(size - 1), 0, family_});
        place({drawn, double(x + w * 0.5 + 10), double(y + h * 0.7), double(size - 1), 0, family_});
        // The block is reserved after its text, so its own labels were not blocked by it.
        reserve({float(x), float(y), float(x + w), float(y + h)});
    }

    void walls() {
        for (int i = 0, n = uniform(3, 7); i < n; ++i) {
            if (chance(0.5)) {
                int y = uniform(60, 960), x0 = uniform(30, 500), x1 = uniform(x0 + 100, 1000);
                // Walls are drawn through line(), so they break around labels.
                line(x0, y, x1, y, 4);
            } else {
                int x = uniform(60, 960), y0 = uniform(30, 500), y1 = uniform(y0 + 100, 1000);
                line(x, y0, x, y1, 4);
            }
        }
    }

    // Diagonals 10 pixels apart, clipped to the rectangle, run from the left or bottom edge to the
    // top or right edge. The area is skipped if occupied.
    void hatch(int x, int y, int w, int h) {
        if (!free({float(x), float(y), float(x + w), float(y + h)})) return;
        for (int d = 0; d < w + h; d += 10)
            canvas_.line(x + std::max(0, d - h), y + std::min(d, h), x + std::min(d, w),
                         y + std::max(0, d - w), 0.7);
        reserve({float(x), float(y), float(x + w), float(y + h)});
    }

    // Public so the draw functions can set kind, family and spoiling on the tile they return.
    Tile tile;

  private:
    std::mt19937 rng_;
    Canvas& canvas_;
    std::vector<std::string> fonts_;
    std::string family_;
    std::vector<Bounds> taken_;
};

// A door schedule: a ruled table of marks, sizes and types.
void schedule(Drawer& d, Canvas& canvas) {
        // A door schedule: a ruled table of marks, sizes and types.
        int x = d.uniform(40, 120), y = d.uniform(40, 120), size = d.uniform(11, 14);
        // Rows are two sizes high; the table is 560 pixels wide.
        int row = int(size * 2.0), rows = d.uniform(6, 12);
        const int cols[] = {0, 90, 260, 400};
        d.place({"DOOR SCHEDULE", double(x), double(y), double(size + 8), 0, d.family(), true});
        // The heading takes three sizes before the column heads.
        y += size * 3;
        const char* const heads[] = {"MARK", "SIZE", "TYPE", "REMARKS"};
        for (int c = 0; c < 4; ++c)
            d.place({heads[c], double(x + cols[c] + 6), double(y + 4), double(size), 0,
                     d.family(), true},
                    2);
        const char* const types[] = {"HM", "WD", "AL", "FG"};
        const char* const remarks[] = {"PAIR",     "20 MIN", "CLOSER",
                                       "PANIC HW", "LOUVER", "KICKPLATE"};
        for (int r = 1; r <= rows; ++r) {
            int ry = y + r * row;
            d.place(
                {std::to_string(100 + r), double(x + cols[0] + 6), double(ry + 4), double(size), 0, d.family()},
                2);
            // Door sizes look like 3'-4" X 7'-0".
            d.place({std::to_string(d.uniform(2, 3)) + "'-" + std::to_string(d.uniform(0, 10)) +
                         "\" X " + std::to_string(d.uniform(6, 8)) + "'-" +
                         std::to_string(d.uniform(0, 11)) + "\"",
                     double(x + cols[1] + 6), double(ry + 4), double(size), 0, d.family()},
                    2);
            d.place({d.pick(types), double(x + cols[2] + 6), double(ry + 4), double(size), 0, d.family()}, 2);
            if (d.chance(0.6))
                d.place({d.pick(remarks), double(x + cols[3] + 6), double(ry + 4), double(size), 0, d.family()},
                        2);
        }
        // rows + 2 rules close the head row and every body row.
        for (int r = 0; r <= rows + 1; ++r) canvas.line(x, y + r * row, x + 560, y + r * row, 1);
        for (int c : cols) canvas.line(x + c, y, x + c, y + (rows + 1) * row, 1);
        canvas.line(x + 560, y, x + 560, y + (rows + 1) * row, 1);
        // Dimension lines fill the space left around the table.
        for (int i = 0, n = d.uniform(1, 3); i < n; ++i) d.dimension_line();
    }

}  // namespace

Tile draw_tile(int index, Canvas& canvas) {
    // The seed depends only on the index, so any tile can be redrawn alone.
    Drawer d(0x5eed0000u + unsigned(index), canvas,
             {"DejaVu Sans", "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Sans Condensed"},
             "DejaVu Sans");
    static const char* const kinds[] = {"plan",        "plan",    "notes",
                                        "title block", "section", "schedule"};
    // One tile in 16 is empty paper with a border only: the engines should find nothing.
    d.tile.kind = index % 16 == 15 ? "empty" : kinds[index % 6];
    const std::string& kind = d.tile.kind;
    if (kind == "empty") {
        // A border only; the tile has no labels.
        canvas.rectangle(10, 10, 1004, 1004, 2);
        return d.tile;
    }
    if (kind == "title block") d.title_block();
    if (kind == "notes")
        d.notes(d.uniform(30, 80), d.uniform(30, 80), d.uniform(11, 15), d.uniform(34, 52),
                d.uniform(4, 7));
    if (kind == "plan" || kind == "section") {
        for (int i = 0, n = d.uniform(2, 4); i < n; ++i) d.tag(true);
        for (int i = 0, n = d.uniform(2, 5); i < n; ++i) d.tag(false);
        for (int i = 0, n = d.uniform(3, 6); i < n; ++i)
            d.somewhere(d.pick(room_names), d.uniform(13, 22));
        for (int i = 0, n = d.uniform(3, 6); i < n; ++i) d.dimension_line();
        for (int i = 0, n = d.uniform(1, 3); i < n; ++i)
            d.somewhere(d.pick(marks), d.uniform(10, 12));
        if (kind == "section") {
            d.somewhere(std::string("SECTION ") + char('A' + d.uniform(0, 5)) + "-" +
                            char('A' + d.uniform(0, 5)),
                        d.uniform(26, 40), 0, true);
            d.somewhere("T.O. SLAB EL. " + std::to_string(d.uniform(100, 140)) + "'-" +
                            std::to_string(d.uniform(0, 11)) + "\"",
                        d.uniform(11, 14), d.chance(0.5) ? -90 : 90);
            d.hatch(d.uniform(40, 700), d.uniform(40, 700), d.uniform(80, 200), d.uniform(40, 120));
        }
        d.walls();
    }
    if (kind == "schedule") schedule(d, canvas);
    return d.tile;
}

namespace {

// The second set's lettering. Notes are sentences of general notes with their own punctuation;
// notation is what drawings letter beside numbers (feet and inches, "@" for spacing, "x" between
// sizes, "#" for bar sizes, "%" for slopes, plus-minus, diameter and degrees).
const char* const wide_sentences[] = {
    "SEAL ALL PENETRATIONS THROUGH RATED ASSEMBLIES WITH A LISTED FIRESTOPPING SYSTEM.",
    "STRUCTURAL STEEL SHALL CONFORM TO ASTM A992 (W SHAPES) AND ASTM A500 GRADE C.",
    "SEE 5/A-501 FOR TYP. PARTITION TYPES.",
    "ANCHOR BOLTS 12\" MAX. FROM CORNERS, 48\" O.C. TYPICAL.",
    "PROVIDE 2x6 BLOCKING @ 16\" O.C. AT ALL WALL MOUNTED CABINETS.",
    "ALL EXPOSED CONCRETE SURFACES SHALL RECEIVE A LIGHT BROOM FINISH.",
    "VERIFY ALL EXISTING CONDITIONS AND DIMENSIONS PRIOR TO FABRICATION.",
    "WELDED WIRE FABRIC SHALL BE LAPPED ONE FULL MESH PLUS 2\" MINIMUM.",
    "SLOPE ROOF INSULATION 1/4\" PER FOOT (2%) TO DRAINS.",
    "#5 BARS @ 12\" O.C. EACH WAY, TOP AND BOTTOM, U.N.O.",
    "FIRE EXTINGUISHER CABINETS SHALL BE SEMI-RECESSED; SEE SPECIFICATIONS.",
    "DO NOT CUT OR NOTCH JOISTS WITHOUT WRITTEN APPROVAL OF THE ENGINEER.",
    "MAINTAIN 36\" CLEAR IN FRONT OF ALL ELECTRICAL PANELS.",
    "W12x26 BEAM WITH 3/4\" THICK BEARING PLATE AT EACH END.",
    "CONCRETE STRENGTH AT 28 DAYS SHALL BE 4000 PSI MINIMUM.",
    "CAULK ALL JOINTS BETWEEN DISSIMILAR MATERIALS, TYPICAL.",
    "TOLERANCE \xC2\xB1 1/8\" IN 10'-0\" FOR ALL FINISHED FLOORS.",
    "\xC3\x98 3/4\" ANCHOR RODS WITH 2 NUTS AND PLATE WASHERS.",
    "ROTATE GRID 45\xC2\xB0 AT THE ENTRY CANOPY, SEE DETAIL 3/A-502.",
    "GYPSUM BOARD SHALL BE 5/8\" TYPE 'X' WHERE SHOWN ON PLANS.",
    "PROVIDE CONTROL JOINTS AT 20'-0\" O.C. MAXIMUM IN ALL SLABS.",
    "COORDINATE LOCATIONS OF ROOF HATCHES WITH THE MECHANICAL CONTRACTOR.",
    "INSTALL VAPOR RETARDER UNDER ALL INTERIOR SLABS ON GRADE.",
    "ALL LUMBER IN CONTACT WITH CONCRETE SHALL BE PRESSURE TREATED.",
};

const char* const wide_callouts[] = {
    "2x6 @ 16\" O.C.",     "W12x26",           "48\"",              "12\" MAX.",
    "#4 @ 12\" E.W.",      "SLOPE 2%",          "90\xC2\xB0",        "\xC2\xB1 3/4\"",
    "\xC3\x98 6\" PIPE",   "3'-0\" x 7'-0\"",   "TYP.",              "(2) 2x10 HDR.",
    "R-19 BATT",           "T.O. WALL +10'-6\"", "5/8\" GYP. BD.",   "HSS 6x6x1/4",
    "EL. 100'-0\"",        "4\" SLAB",           "1/2\" GAP",         "SIM.",
    "L4x4x3/8",            "@ 24\" O.C.",        "MIN. 6\"",          "45\xC2\xB0 CHAMFER",
    "PT 4x4 POST",         "100% SOLID",         "#3 TIES @ 8\"",     "SEE NOTE 4.",
};

// True when every byte is below 0x80, which also holds for an empty string.
bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// Sentence case, as mixed-case notes are lettered: a capital at the start of the sentence,
// capitals kept in words with digits or signs (bar sizes, grades) and in abbreviations.
std::string sentence_case(const std::string& s) {
    // Abbreviations kept in capitals.
    static const std::set<std::string> kept = {"ASTM", "PSI", "W", "A", "C", "O.C.", "U.N.O.",
                                               "E.W.", "TYP.", "MAX.", "MIN."};
    std::string out;
    std::size_t i = 0;
    bool first = true;
    while (i < s.size()) {
        std::size_t end = s.find(' ', i);
        if (end == std::string::npos) end = s.size();
        std::string word = s.substr(i, end - i);
        std::string bare = word;
        while (!bare.empty() && (bare.back() == ',' || bare.back() == ';')) bare.pop_back();
        bool keep = kept.count(bare) > 0 || std::any_of(word.begin(), word.end(), [](char c) {
                        // Words with digits or these signs stay as they are, such as "#5", "1/4""
                        // and "2x6".
                        return (c >= '0' && c <= '9') || c == '#' || c == '/' || c == '"';
                    });
        if (!keep)
            for (std::size_t k = first ? 1 : 0; k < word.size(); ++k)
                if (word[k] >= 'A' && word[k] <= 'Z') word[k] = char(word[k] - 'A' + 'a');
        out += (out.empty() ? "" : " ") + word;
        first = false;
        i = end + 1;
    }
    return out;
}

struct Family {
    const char* name;
    std::vector<std::string> fonts;  // its faces' font names (the face is set by bold/italic)
    bool stroke = false;             // a Hershey stroke font: ASCII only, no italic face
};

// The order sets which family a wide tile index gets, through index % list size.
const std::vector<Family>& families() {
    static const std::vector<Family> list = {
        {"Liberation Sans", {"Liberation Sans"}},
        {"Liberation Sans Narrow", {"Liberation Sans Narrow"}},
        {"Liberation Mono", {"Liberation Mono"}},
        {"DejaVu Sans", {"DejaVu Sans"}},
        {"DejaVu Sans Condensed", {"DejaVu Sans Condensed"}},
        {"DejaVu Sans Mono", {"DejaVu Sans Mono"}},
        {"Noto Sans", {"Noto Sans"}},
        {"Hershey Simplex", {"Hershey Simplex"}, true},
        {"Hershey Duplex", {"Hershey Duplex"}, true},
    };
    return list;
}

// Font size in pixels for a cap height: capitals stand about 0.72 of the size in these faces.
double size_for_cap(double cap) { return cap / 0.72; }

}  // namespace

const std::vector<std::string>& wide_families() {
    // Built once, on first call, in the same order as families().
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& f : families()) n.push_back(f.name);
        return n;
    }();
    return names;
}

Tile draw_wide_tile(int index, Canvas& canvas) {
    const auto& fams = families();
    // With 9 families, f = index % 9 and q = index / 9; the default 108 tiles give q 0 to 11,
    // which is 12 tiles per family.
    const int f = index % int(fams.size()), q = index / int(fams.size());
    const Family& family = fams[std::size_t(f)];
    Drawer d(0x71de0000u + unsigned(index), canvas, family.fonts, family.name);
    static const char* const kinds[] = {"notes", "notation", "plan", "notes", "title block",
                                        "schedule", "notation", "empty"};
    // Index 10 gives f 1 and q 1, so "notation".
    const std::string kind = kinds[q % 8];
    d.tile.kind = kind;
    d.tile.family = family.name;
    // One tile in three is a spoiled copy; which one moves with the family and the round.
    static const char* const spoils[] = {"skew", "blur", "noise", "jpeg", "skew+jpeg",
                                         "blur+noise"};
    // For f 0 and q 2, (0 + 2 + 0) % 3 = 2, so the tile is spoiled with spoils[2], "noise".
    if ((q / 8 + q + f) % 3 == 2) d.tile.degraded = spoils[(q + 2 * f) % 6];
    // The face of this tile's lettering: every face of the family comes round.
    const bool bold = (q + f) % 4 == 1 || (q + f) % 4 == 3;
    const bool italic = !family.stroke && (q + f) % 4 >= 2;
    auto label = [&](std::string text, double x, double y, double size, int turn = 0) {
        // Stroke families replace any non-ASCII text with a fixed ASCII note, so the truth holds
        // what is drawn.
        if (family.stroke && !ascii(text)) text = "SEE DETAIL 4/A-501.";
        Label l{std::move(text), x, y, size, turn, family.name};
        l.bold = bold;
        l.italic = italic;
        return l;
    };

    if (kind == "empty") {
        // Line work without lettering: walls, hatching, rings and ruled boxes.
        canvas.rectangle(10, 10, 1004, 1004, 2);
        d.walls();
        d.hatch(d.uniform(60, 500), d.uniform(60, 500), d.uniform(100, 300), d.uniform(60, 200));
        for (int i = 0, n = d.uniform(2, 6); i < n; ++i)
            canvas.circle(d.uniform(80, 940), d.uniform(80, 940), d.uniform(10, 40), 1.5);
        for (int i = 0, n = d.uniform(1, 3); i < n; ++i)
            canvas.rectangle(d.uniform(40, 600), d.uniform(40, 600), d.uniform(60, 300),
                             d.uniform(40, 200), 1);
        return d.tile;
    }
    if (kind == "notes") {
        // Dense paragraphs at the family's own spacing, wrapped to a column width in pixels.
        const double cap = d.uniform(7, 14);
        const double size = size_for_cap(cap);
        const bool mixed = (q + f) % 3 == 0;
        int x = d.uniform(24, 60), y = d.uniform(24, 60);
        const int column = d.uniform(520, 940);
        Label heading = label(mixed ? "General notes:" : "GENERAL NOTES:", x, y, size * 1.25);
        heading.bold = true;
        d.place(heading, 2);
        // Lines as close as the face's own line height allows, one pixel apart.
        Canvas probe(canvas.width(), canvas.height());
        // "Hg" spans ascender to descender, so the pitch is that height plus 2.
        const Bounds line_box = ocr::testing::bounds_of(probe.text(label("Hg", 0, 0, size)).box);
        const int pitch = int(std::ceil(line_box.y1 - line_box.y0)) + 2;
        y += int(size * 2.4);
        // Notes continue until y reaches 990 or a line does not fit.
        for (int n = 1; y < 990; ++n) {
            std::string sentence = d.pick(wide_sentences);
            if (mixed) sentence = sentence_case(sentence);
            sentence = std::to_string(n) + ". " + sentence;
            std::string current;
            std::size_t i = 0;
            bool fits = true;
            while (i <= sentence.size() && fits) {
                std::size_t end = sentence.find(' ', i);
                if (end == std::string::npos) end = sentence.size();
                std::string word = sentence.substr(i, end - i);
                std::string longer = current.empty() ? word : current + " " + word;
                Canvas scratch(canvas.width(), canvas.height());
                // The candidate is measured at x 0, so b.x1 is its width compared with the column.
                Bounds b = ocr::testing::bounds_of(scratch.text(label(longer, 0, 0, size)).box);
                if (!current.empty() && b.x1 > column) {
                    // Margin 0 lets lines one pitch apart be placed at all.
                    fits = d.place(label(current, x, y, size), 0);
                    y += pitch;
                    current = word;
                } else {
                    current = longer;
                }
                i = end + 1;
            }
            // A line that does not fit ends the block at that sentence.
            if (!fits || (!current.empty() && !d.place(label(current, x, y, size), 0))) break;
            // Half a size of extra space separates notes.
            y += pitch + int(size * 0.5);
        }
        return d.tile;
    }
    if (kind == "notation") {
        // Callouts scattered over line work, a few turned; some with a leader's dot and line.
        d.walls();
        for (int i = 0, n = d.uniform(14, 24); i < n; ++i) {
            const double size = size_for_cap(d.uniform(8, 16));
            // 15% of callouts are turned, either way equally.
            int turn = d.chance(0.15) ? (d.chance(0.5) ? 90 : -90) : 0;
            std::string text = d.pick(wide_callouts);
            // The text stays fixed across attempts; only its position changes.
            for (int attempt = 0; attempt < 30; ++attempt)
                if (d.place(label(text, d.uniform(20, 900), d.uniform(20, 980), size, turn)))
                    break;
        }
        for (int i = 0, n = d.uniform(1, 3); i < n; ++i) d.tag(true);
        return d.tile;
    }
    if (kind == "title block") {
        d.title_block();
        // Notes beside it, as in a sheet's corner.
        for (int i = 0, n = d.uniform(3, 6); i < n; ++i)
            for (int attempt = 0; attempt < 30; ++attempt)
                if (d.place(label(d.pick(wide_callouts), d.uniform(20, 400), d.uniform(20, 600),
                                  size_for_cap(d.uniform(9, 14)))))
                    break;
        return d.tile;
    }
    if (kind == "schedule") {
        schedule(d, canvas);
        return d.tile;
    }
    // Plans: room names, grid and door tags, dimensions, notation, walls.
    for (int i = 0, n = d.uniform(2, 4); i < n; ++i) d.tag(true);
    for (int i = 0, n = d.uniform(2, 5); i < n; ++i) d.tag(false);
    for (int i = 0, n = d.uniform(3, 6); i < n; ++i)
        for (int attempt = 0; attempt < 30; ++attempt)
            if (d.place(label(d.pick(room_names), d.uniform(20, 900), d.uniform(20, 980),
                              size_for_cap(d.uniform(9, 16)))))
                break;
    for (int i = 0, n = d.uniform(3, 6); i < n; ++i) d.dimension_line();
    for (int i = 0, n = d.uniform(3, 6); i < n; ++i)
        for (int attempt = 0; attempt < 30; ++attempt)
            if (d.place(label(d.pick(wide_callouts), d.uniform(20, 900), d.uniform(20, 980),
                              size_for_cap(d.uniform(8, 12)))))
                break;
    d.walls();
    return d.tile;
}

void degrade(int index, cv::Mat& bgr, Tile& tile) {
    // A separate seed stream, so spoiling does not shift the drawing's random numbers.
    std::mt19937 rng(0xd1a70000u + unsigned(index));
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng); };
    const std::string& how = tile.degraded;
    // Checks look for substrings, so "skew+jpeg" applies both, always in the order skew, blur,
    // noise, jpeg.
    if (how.find("skew") != std::string::npos) {
        // A sheet fed askew through a scanner: turned about the centre, the truth turned too.
        const double angle = real(0.6, 2.0) * (real(0, 1) < 0.5 ? -1 : 1);
        const cv::Point2f centre(float(bgr.cols) / 2, float(bgr.rows) / 2);
        const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
        cv::Mat turned;
        // The uncovered corners are filled with white, like paper.
        cv::warpAffine(bgr, turned, m, bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
        bgr = turned;
        // score_tile reads these to turn found words back onto the drawn labels.
        tile.skew = angle;
        tile.centre_x = centre.x;
        tile.centre_y = centre.y;
    }
    if (how.find("blur") != std::string::npos)
        cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), real(0.7, 1.1));
    if (how.find("noise") != std::string::npos) {
        // Grain over the whole sheet and specks of dirt.
        cv::Mat grain(bgr.size(), CV_16SC3);
        cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(real(8, 16)));
        cv::Mat wide;
        bgr.convertTo(wide, CV_16SC3);
        wide += grain;
        wide.convertTo(bgr, CV_8UC3);
        // 400 filled circles of radius 0 give single dots of grey from 0 to 120.
        for (int i = 0; i < 400; ++i)
            cv::circle(bgr, {int(real(0, bgr.cols)), int(real(0, bgr.rows))}, 0,
                       cv::Scalar::all(real(0, 120)), cv::FILLED);
    }
    if (how.find("jpeg") != std::string::npos) {
        std::vector<std::uint8_t> data;
        // Quality 25 to 45; decoding returns the image with its block artefacts.
        cv::imencode(".jpg", bgr, data, {cv::IMWRITE_JPEG_QUALITY, int(real(25, 45))});
        bgr = cv::imdecode(data, cv::IMREAD_COLOR);
    }
}

}  // namespace ardel::bench
