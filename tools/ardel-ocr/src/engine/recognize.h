// Stage 4, recognise text: cut each line along its rectangles, run the recognition network in
// batches of similar width, decode by greedy CTC and place every character in the image.
#pragma once

#include <expected>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/geometry.h"
#include "engine/network.h"

namespace ardel::ocr::engine {

struct RecognizeParams {
    // The network's input height; taken from the model when it declares one.
    int height = 48;
    // Crops are cut at their own width (height 48, aspect kept). Narrower ones are set on
    // blank paper this wide, so that a lone narrow character still spans a few output columns.
    int min_width = 16;
    // Widest crop: a pathological region cannot cost more than a long line of lettering.
    int max_width = 2400;
    // Drawings are lettered in ASCII, and the network's alphabet holds look-alikes of it (a
    // prime for an apostrophe, a multiplication sign for an X, Cyrillic twins of Latin
    // capitals) between which the picture cannot decide: an ASCII character at least this
    // share as likely as the look-alike wins. Accented letters, clearly read, stay.
    float ascii_tie = 0.3f;
    // The cut reaches this many line heights beyond the detected ends: the detector's box
    // sometimes clips a line's first or last narrow mark (a closing inch sign, a full stop).
    float end_margin = 0.1f;
    // A tag bubble's lettering that reads as nothing (the ring holds ink, so something is
    // lettered there; a lone figure in a roomy cut is the network's weakest case) is read again
    // from a cut this share as thick, closer around its glyphs. 0 turns it off.
    float tag_closer_cut = 0.85f;
    // Where the glyphs' ink still runs into the end of the cut (the box clipped the last glyph,
    // or the gap before a closing mark lay past the margin), the cut grows at its end by this
    // many line heights, at most `end_steps` times: a full stop or an inch mark with its gap
    // is some quarter of the line's height wide.
    float end_step = 0.25f;
    int end_steps = 2;
    // The detector often sees only part of small turned lettering (an inch mark and the
    // digits before it stay dark): a turned line is grown along its length over ink that
    // continues it with gaps of at most this many thicknesses (wider than a letter gap,
    // narrower than the space to the next label); a line shorter than `turned_aspect` never
    // across a rule (a table's cells lie beyond it)...
    float turned_gap = 0.8f;
    // ...by at most this many thicknesses at each end. 0 turns growing off.
    float turned_reach = 4.0f;
    // Crops per network run...
    int max_batch = 24;
    // ...and their padded widths together at most this many pixels: the network's output holds
    // one row of every class of its alphabet (thousands) per 8 pixels, so this bounds a run's
    // output to some 7 MB and its working memory to some 30 MB whatever the lines' lengths.
    int max_batch_width = 2048;
    // Network runs made at once, each on its own thread (a network loaded with one thread
    // of its own): the runs are small, and independent ones keep the cores busy where one run
    // split across all of them leaves them waiting on each other (eight runs at once took half
    // the time of two; one run on eight threads took longer than two on one each). Each holds
    // its own working memory, so the engine makes at most `max_workers`.
    int workers = 1;
    static constexpr int max_workers = 8;
    // Crops in one batch differ in width by at most this factor, so padding to the widest one
    // wastes under a sixth of the batch's work.
    float batch_width_ratio = 1.2f;
    // Word breaks are decided per line from the line's own blanks between characters, in
    // units of the height of the letters beside them (a blank beside a lowercase letter and no
    // figure against the x-height, any other against the capitals' height, from the top of
    // the ink to the baseline): letters of proportional faces stand
    // up to about 0.25 apart, their word spaces from about 0.35 (narrow faces at small sizes)
    // to 0.7; monospaced letters stand up to about 0.5 apart and their word spaces over 1.
    // A blank at or below this is never a word break; one above it is when the network's
    // space class reaches `space_evidence` in it...
    float word_gap_floor = 0.2f;
    // ...one above this is when the line's blanks split into two groups (letter gaps and word
    // gaps) with it in the upper one (open-sided capitals of large bold lettering, F and L,
    // stand a fifth of their height apart); on a line whose blanks form one group, one above
    // this and above `lone_group_factor` times the line's middle letter gap is...
    float word_gap_plain = 0.34f;
    float lone_group_factor = 2.5f;
    // ...and one above this always is.
    float word_gap_ceiling = 0.8f;
    // Two groups count where the upper group's mean is at least this many times the lower's.
    float gap_separation = 2.0f;
    // Where they stand this far apart, with three or more blanks in the upper group, the
    // split counts down to `word_gap_floor`.
    float gap_clear_separation = 3.0f;
    // A hyphen or slash is spaced only where the blanks on both sides are wider than this
    // many letter heights (and than the line's word breaks need).
    float hyphen_gap = 0.4f;
    // The network's own evidence: its space class rarely wins a column on capitals, but in a
    // word space it stands clearly above the nothing it gives a letter gap.
    float space_evidence = 0.1f;
    // A tall line this many times longer than thick is turned text; shorter tall lines may
    // also be upright characters (a narrow "1"), so the upright reading competes too.
    float turned_aspect = 2.0f;
    // ...and wins unless a turned reading's mean character probability beats it by this much:
    // lone upright digits and letters are far more common on drawings than turned ones, and
    // some (6 and 9) read confidently either way.
    float upright_preference = 0.2f;
    // A letter-or-digit look-alike (O and 0, I and 1, o and O) that the network gives at
    // least this share of its choice's probability takes the choice's place where the word
    // around it says which one it is: 0 between letters is an O, O between digits is a 0.
    float look_alike_tie = 0.05f;
    // A foot or inch mark the network gives at least this probability in a blank column right
    // after a digit is read: small marks at cap height, faint at small sizes, often lose the
    // column to the blank while the network still sees them.
    float mark_evidence = 0.03f;
    // A measure or a percentage stands apart from the words beside it: a blank between one
    // and a word (24" O.C., SLOPE 2%), and around the x of a size between two measures, is a
    // word break where it clears `word_gap_floor` and, with a tenth of the letter height
    // added to both, is at least this many times the lettering's own letter gaps.
    float measure_gap_ratio = 1.5f;
};

// One character found by greedy CTC decoding: its alphabet character and the output columns
// it spans (first and last, inclusive), with the highest probability over those columns.
struct CtcChar {
    char32_t ch = 0;
    int first = 0;
    int last = 0;
    float probability = 0;
    // For a character that has look-alikes among letters and digits (O, o and 0; I, l and 1),
    // the highest probability each look-alike reaches over the character's columns.
    std::vector<std::pair<char32_t, float>> look_alikes;
    // The glyph's own ink in its crop (see measure_glyphs): first and last rows, -1 where the
    // glyph could not be told apart from its neighbours; and, for a character read as 0, O or
    // o, whether it is a round glyph crossed by a stroke that reaches beyond its bowl (the
    // diameter sign).
    int ink_top = -1;
    int ink_bottom = -1;
    int pieces = 0;  // how many pieces of ink it is made of
    // First and last rows of its largest piece (a letter's body without a stray mark beside it).
    int body_top = -1;
    int body_bottom = -1;
    bool crossed = false;
    // First and last inked rows in the middle columns of the character's place (a pitch of
    // the network's columns wide), whatever pieces they belong to: a measure of the glyph's
    // height that holds where heavy lettering runs its glyphs together; -1 where none.
    int core_top = -1;
    int core_bottom = -1;
    // For a character read as 0, O or o (or as a round mark), how many strokes cross its
    // glyph's middle: two for a letter O or a zero, three with a zero's dot or the diameter
    // sign's stroke, four for an at sign's ring around its small a, one for a disc; 0 where
    // the glyph is not round.
    int strokes = 0;
    // Whether such a glyph, stood upright, is about as wide as tall (zeros are narrower).
    bool wide = false;
    // For a character read as an equals sign, the most runs of ink down any of its middle
    // columns (rules and specks aside), a run a quarter thicker than the lettering's strokes (its
    // median run of ink along the rows) counting as two bars run together: two, or one where
    // it is a hyphen.
    int bars = 0;
};

struct CtcResult {
    std::vector<CtcChar> chars;
    // Per output column, the probability of the alphabet's space character; empty when the
    // alphabet has none.
    std::vector<float> space;
    // Mean probability of the emitted characters (marks read from faint evidence left out); 0
    // when none were emitted.
    float confidence = 0;
};

// Greedy CTC over `columns` rows of `classes` probabilities: the most likely class per column,
// repeats collapsed, blanks (class 0) dropped, class i naming alphabet[i - 1]. Classes beyond
// the alphabet give no character.
// With `ascii_tie` above 0, a column whose likeliest class is a character beyond ASCII takes
// the likeliest printable ASCII character instead when that one is at least `ascii_tie` times
// as likely.
// With `mark_evidence` above 0, a blank column right after a digit where a foot or inch mark
// (or its prime or quotation-mark twin) reaches that probability reads as the mark, written
// as the ASCII ' or ".
CtcResult decode_ctc(const float* probabilities, int columns, int classes,
                     std::span<const char32_t> alphabet, float ascii_tie = 0,
                     float mark_evidence = 0);

// The characters of a line with their look-alikes settled by the word around them and by their
// glyphs' ink. `word_end`
// marks the characters after which a word ends. A character of O, o and 0 (or of I, l and
// 1) whose nearest letters or digits in its word, looking past full stops and other
// look-alikes, are letters on one side and nothing else on the other becomes the letter, in
// the case of those letters; between digits it becomes the digit; provided the network gave
// that look-alike at least `tie` times the probability of its own choice, or the word holds the
// same kind on both sides, or the letters are an abbreviation's (across a full stop). An x, X or
// multiplication sign beside a digit is the capital where its glyph stands as tall as the
// line's digits (at least `cap_share` of their middle height) and the small letter where it
// does not; where its own piece could not be told apart (it runs into a rule or into its
// neighbours), the small letter where the top of its middle columns stands more than a sixth
// of the digits' height below theirs (measured by `core_top` and `core_bottom`). The digits'
// height is taken from their middle columns where no digit's own piece was told apart. A 0, O or o whose glyph is crossed beyond its bowl is the diameter sign U+00D8. One
// (or a round mark) standing alone as a word before a number is the at sign of a spacing where
// its glyph is a ring around a small letter (four `strokes`), or where it follows a word, the
// number is a measure (12") and its glyph is as wide as tall (zeros are narrower) and not
// crossed. A 0, O or o alone at the start of a line or after a note's number (3.), before a
// measure in inches (6", 3/4"), is the diameter sign. A
// star, foot mark or prime after a digit whose glyph is two pieces in the line's upper half
// (above the middle of its digits) is the inch mark; a foot mark or prime whose two pieces
// stand side by side (its largest spans three quarters of the glyph's rows or more) may reach
// down to two thirds of the digits' height. An equals sign between a foot mark and a digit
// whose glyph is one bar (`bars`) is the hyphen of feet and inches.
// A small c, o, s, v, w, x or z in a word with no digit and no other kind of small letter is
// the capital where its glyph's largest piece stands at least `cap_share` of the middle height
// of the line's capitals and digits, or where it could not be measured and stands alone before
// its stop in a word with a capital (O.C., E.W.); a line of one such letter alone is the
// capital. A word read in small letters, on a line with no other small letter but the x of
// a size, is lettered in capitals where its letters of the x-height (two or more, measured by
// `core_top` and `core_bottom`) all stand within `1 - cap_share` of the height of the line's
// capitals and digits from their median top and foot.
// Then the measures' marks are settled (settle_measure_marks).
inline constexpr float cap_share = 0.87f;
std::vector<char32_t> settle_look_alikes(std::span<const CtcChar> chars,
                                         const std::vector<bool>& word_end, float tie);

// Measures each character's glyph in its crop (8-bit RGB; the character's columns times
// `pixels_per_column` give where it lies): the connected pieces of ink, each taken by the
// character whose columns' middle is nearest, rules (pieces longer than the cut is high)
// left out, and specks of under 4 pixels. A character whose piece reaches another character's
// middle shares its ink with it and stays unmeasured.
void measure_glyphs(const cv::Mat& rgb_crop, std::span<CtcChar> chars, float pixels_per_column);

// Foot marks that touch or nearly touch their digit in small lettering, which the network
// then leaves out: in feet, hyphen, inches and a closing mark read without the foot mark
// (2-10"), a foot mark is read after the feet (in the blank column after the digit, or in the
// digit's last where the hyphen follows at once) where faint ink stands in the top of the cap
// height between the digit's ink and the hyphen's, beyond the blur of the digit's edge (or
// parted from it by lighter paper), in at least a sixth of the cap height's rows, with no ink
// in the bottom quarter below it.
void read_touching_foot_marks(const cv::Mat& rgb_crop, std::vector<CtcChar>& chars,
                              float pixels_per_column);

// Foot and inch marks settled by the form of the measure they stand in (feet, hyphen,
// inches, fraction): a mark-like character (a quotation mark, prime, star or accent) between
// digits and a hyphen before more digits is the foot mark '; one closing the inches of feet
// and inches, or its fraction (12'-6 1/2"), is the inch mark "; a star or typographic mark
// closing a fraction is the inch mark. A lone number's mark may be either and stays.
// `word_end` as for `settle_look_alikes`, whose result this is applied to.
void settle_measure_marks(std::vector<char32_t>& text, const std::vector<bool>& word_end);

// What placing characters needs to know about one crop, along its length.
struct CropColumns {
    int height = 48;                // crop height in pixels: the line's character height
    float pixels_per_column = 8;    // crop pixels per network output column
    float length_per_pixel = 1;     // image distance along the frame per crop pixel
    std::vector<std::uint8_t> ink;  // per crop pixel column, 1 where the glyphs have ink;
                                    // empty when the crop has too little contrast to tell
    // Crop rows from the glyphs' highest ink to their lowest, inclusive; -1 when unknown
    // (then boxes span the crop's height and its letter height is taken as 0.6 of it).
    int ink_top = -1;
    int ink_bottom = -1;
    // The glyphs' baseline and the top of their lowercase body (see InkProfile); -1 when
    // unknown (then both heights are the letter height).
    int baseline = -1;
    int body_top = -1;
    // Whether the cut's ink is a thin round outline: a drawn ring, not lettering.
    bool ring = false;
};

// The decoded characters of one crop placed in the image; `frame` is the crop's rectangle in
// the image. A character's box spans its columns, widened half way to a neighbour in the same
// word and to the end of its ink at a word's ends, and across the line from the glyphs' highest
// ink to their lowest. A space (U+0020) is inserted where `word_breaks` finds one, judged
// against the x-height beside a lowercase letter (and no figure) and against the capitals'
// height elsewhere and after a full stop, comma, colon or semicolon (between a 1 and a wider
// figure, less the 1's extra side bearing: half the difference of their ink widths); never
// before a closing mark (. , ' ") or after an opening one, and around a hyphen or slash only
// when both sides are wide. A quote mark clear of the word before it and close to the letter after
// it (not after a figure) opens that word: the space stands before it.
RecognizedLine place_characters(const CtcResult& result, const TextFrame& frame,
                                const CropColumns& crop, const RecognizeParams& params);

// Word breaks around measures and percentages, added to `break_after` (one flag per
// character: a break after it): after a number closed by an inch mark or a per cent sign, and
// between a word and such a number, where the blank clears the floor and is clearly wider
// (`measure_gap_ratio`) than the line's letter gaps (`gaps` and `measured` as for
// word_breaks); and around the x of a size between two measures (3'-0" X 7'-0"), on both sides
// or on neither. `space` flags the network's own spaces.
void settle_measure_breaks(std::span<const CtcChar> chars, const std::vector<bool>& space,
                           std::span<const float> gaps, std::span<const std::uint8_t> measured,
                           float capital_height, const RecognizeParams& params,
                           std::vector<bool>& break_after);

// Which of a line's blanks between characters are word breaks. `gaps` are the blanks and
// `evidence` the network's space probability in each (0 where it has none), `spaces` the
// blanks where the network wrote a space itself, `letter_height` the height the blanks are
// measured against (the capitals' or the x-height), all in the same units. Blanks that take part in the split are those flagged in `measured`
// (gaps next to punctuation say little about the spacing) and `spaces`.
// `threshold` is the width above which the line's blanks are word breaks without the
// network's evidence.
struct WordGaps {
    std::vector<bool> breaks;
    float threshold = 0;
};
WordGaps word_breaks(std::span<const float> gaps, std::span<const float> evidence,
                     std::span<const std::uint8_t> measured, std::span<const float> spaces,
                     float letter_height, const RecognizeParams& params);

// Columns of an 8-bit RGB crop that hold ink: darker, in any row, than a third of the way
// from the crop's lightest pixel to its darkest. Rules are left out: rows inked nearly all
// along and columns inked from top to bottom.
std::vector<std::uint8_t> ink_columns(const cv::Mat& rgb_crop);

// The same columns, and the first and last rows holding glyph ink (rules left out); rows -1
// when the crop has too little contrast.
// `ring` tells a thin round outline (width and height within a sixth of each other, less than
// `ring_fill` of the ellipse inside its bounds inked): a pen-drawn circle, whose ink is some
// 2 stroke widths per radius (more where the cut clips it), where a letter O fills 0.4 and
// more.
// `baseline` and `body_top` bound the glyphs' bodies inside the band: the baseline is the
// lowest row holding at least `baseline_share` of the busiest row's ink (descenders below it
// hold less), the body's top the highest holding `body_share` (above it stand only ascenders
// and capitals): on lowercase lettering the body is the x-height, on capitals and figures
// their whole height.
struct InkProfile {
    std::vector<std::uint8_t> columns;
    int top = -1;
    int bottom = -1;
    int baseline = -1;
    int body_top = -1;
    bool ring = false;
};
inline constexpr float ring_fill = 0.32f;
inline constexpr float baseline_share = 0.15f;
inline constexpr float body_share = 0.5f;
InkProfile ink_profile(const cv::Mat& rgb_crop);

// The frame to cut a line with, given the ink of its first cut `height` rows high: the
// detector's box may be too tight across the line, so that the glyphs' ink runs into an edge
// of the cut and what the edge cuts off (the bar of a T, the tops of capitals, descenders) is
// lost to the network and to the blanks between letters. The frame grows by a tenth of its
// thickness on each side the ink reaches; otherwise it is returned as it is.
TextFrame frame_around_ink(const TextFrame& frame, const InkProfile& band, int height);

// The frame to cut a line with, given its cut (8-bit RGB) and the cut's ink profile: where a
// piece of glyph ink (not a rule, nor a glyph run into one, nor a speck, and within the band of
// the glyphs' rows) reaches into the last two columns of the cut, the frame grows at its end
// by `end_step` of its thickness, its start staying where it is; otherwise it is returned as
// it is.
TextFrame frame_past_ink_ends(const TextFrame& frame, const cv::Mat& rgb_crop,
                              const InkProfile& band, const RecognizeParams& params);

// Groups crop indices into batches: sorted by width, each batch's widths within the ratio,
// at most `max_batch` crops and `max_batch_width` padded pixels (a wider crop goes alone).
std::vector<std::vector<std::size_t>> plan_batches(std::span<const int> widths,
                                                   const RecognizeParams& params);

// A turned line's rectangle grown along its length over ink that continues it (gaps up to
// `turned_gap` thicknesses, at most `turned_reach` thicknesses each way; rules crossing the
// strip do not count as ink; a line shorter than `turned_aspect` thicknesses stops at one, and
// does not grow at an end whose last quarter already holds one). `ink` is the image's ink mask
// (non-zero where inked). It stops short of the `bubbles` (tag bubbles with their rings,
// bubble_extent): a ring's arcs are line work, which the network reads as brackets.
cv::RotatedRect extend_along_ink(const cv::Mat& ink, const cv::RotatedRect& rect,
                                 const RecognizeParams& params,
                                 std::span<const cv::Rect2f> bubbles = {});

// A tag bubble's ring around its lettering: the box within its inner edge and the box
// around its outer edge.
struct BubbleRing {
    cv::Rect2f inside;
    cv::Rect2f outside;
};

// The ring around a tag bubble's lettering, from the box around the lettering: out from the
// lettering's middle, past the box's edge, over the paper inside the ring and through the
// ring's ink, each way along the image's axes; the lettering's box on a side where no ink
// lies within twice the box's size. `ink` is the image's ink mask (non-zero where inked).
BubbleRing bubble_extent(const cv::Mat& ink, const cv::Rect2f& lettering);

// A tag bubble's reading less a bracket at either end that is its ring's arc, read where the
// cut reaches the ring: one with no ink of its own inside the ring (inked rows over half its
// box, inside the ellipse in the ring's `inside` less the ring's pen width), together with the
// space beside it; and less a full stop, comma, colon or semicolon at its start (a speck of
// dirt). Only where the reading holds more than such marks. A bracket lettered inside the
// ring ((2), (E)) has its ink there and stays.
void trim_tag_reading(RecognizedLine& line, const cv::Mat& ink, const BubbleRing& ring);

// How surely a turned reading reads its line: the characters it reads (spaces aside), weighed
// by its confidence. Of a turned line's two directions the heavier one is kept.
float turned_reading_weight(const CtcResult& result);

// Columns of near-square lines (shorter than `turned_aspect` of their thickness) stacked one
// below the other: as wide as each other (within 1.6 times), centred within a quarter of
// that width, at most `turned_gap` widths apart and with no rule across the strip between
// them (stacked cells of a table have one). Each column, of two pieces or more, lists its
// lines top to bottom. `ink` is the image's ink mask.
// The strip a column of stacked pieces (stacked_pieces) reads along: the bounds of the
// pieces' boxes, stood upright down the column. The detector's boxes around single letters
// are often turned at odd angles; the smallest rectangle around their corners leans, and its
// long edge runs through the glyphs (or over a rule beside them) instead of along them.
cv::RotatedRect column_strip(std::span<const std::optional<cv::RotatedRect>> rects,
                             std::span<const std::size_t> column);

std::vector<std::vector<std::size_t>> stacked_pieces(
    std::span<const std::optional<cv::RotatedRect>> rects, const cv::Mat& ink,
    const RecognizeParams& params);

// Pieces of one turned label, once the turned lines have grown along their ink: a turned line
// takes in every other turned line whose box lies half or more inside its own; one that was
// `turned` (at least `turned_aspect` times longer than thick) before it grew also takes in
// every upright line no longer than `turned_aspect` of its thickness that lies half or more
// inside it (the detector often boxes a turned label's first or last letters apart; read on
// its own as well, such a piece is the same ink read twice, upright, as a stray letter). The
// pieces taken in are reset and the taker's box grows over them. Lines that are `tagged` (a
// tag bubble's lettering, see WordRegion::tag) are never taken in.
void merge_turned_pieces(std::span<std::optional<cv::RotatedRect>> rects,
                         const std::vector<bool>& turned, const std::vector<bool>& tagged,
                         const RecognizeParams& params);

// The whole stage over an RGB image and its ink mask (see ink_mask).
std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_lines(
    const cv::Mat& rgb, const cv::Mat& ink, std::span<const TextLine> lines, const Network& network,
    std::span<const char32_t> alphabet, const RecognizeParams& params);

}  // namespace ardel::ocr::engine
