// Test images with known text, drawn with Pango and Cairo.
#include "render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Fontconfig, loaded by Pango for the first label drawn, keeps its configuration and font
// caches for the life of the process; the leak checker of sanitizer builds would otherwise fail
// every test that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ardel::ocr::testing {

struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

Canvas::Canvas(int width, int height)
    : impl_(std::make_unique<Impl>()), width_(width), height_(height) {
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    impl_->cr = cairo_create(impl_->surface);
    cairo_set_source_rgb(impl_->cr, 1, 1, 1);
    cairo_paint(impl_->cr);
    cairo_set_source_rgb(impl_->cr, 0, 0, 0);
}

Canvas::~Canvas() = default;

namespace {

struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};

}  // namespace

namespace {

// Calls `place(begin, end)` for each run of characters between spaces in `text`.
template <class Place>
void for_each_word(const std::string& text, Place place) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        place(i, end);
        i = end;
    }
}

// OpenCV's stroke fonts by the names labels give them.
std::optional<int> hershey_face(const std::string& font) {
    if (font == "Hershey Simplex") return cv::FONT_HERSHEY_SIMPLEX;
    if (font == "Hershey Duplex") return cv::FONT_HERSHEY_DUPLEX;
    if (font == "Hershey Plain") return cv::FONT_HERSHEY_PLAIN;
    if (font == "Hershey Complex") return cv::FONT_HERSHEY_COMPLEX;
    return std::nullopt;
}

}  // namespace

// Draws a label in one of OpenCV's stroke fonts into a grey strip, turns the strip if needed and
// darkens the canvas with it. It returns the label's box and one box per word in canvas
// coordinates, rotated about (label.x, label.y) like the Pango path.
Placed Canvas::stroke_text(const Label& label, int face) {
    // The stroke fonts are drawn by OpenCV; `size` is taken as the font size in pixels, so
    // that a capital stands about 0.72 of it high, as in the outline fonts.
    const int thickness_probe = 1;
    int base = 0;
    // Measures a capital at scale 1 so the scale makes a capital 0.72 of `size` high. For example,
    // if "H" measured 22 px, size 50 would give scale 36/22 ≈ 1.64. The max(1, …) keeps a zero
    // height from dividing by zero.
    const cv::Size unit = cv::getTextSize("H", face, 1.0, thickness_probe, &base);
    const double scale = 0.72 * label.size / std::max(1, unit.height);
    // Strokes grow with size: at size 32 the thickness is 2 for regular text and round(3.56) = 4
    // for bold, and never less than 1.
    const int thickness = std::max(1, int(std::lround(label.size / (label.bold ? 9.0 : 16.0))));
    const cv::Size whole = cv::getTextSize(label.text, face, scale, thickness, &base);
    // Margin around the text so the thick antialiased strokes are not cut at the strip's edges.
    const int pad = thickness + 2;
    // The logical box: from a line's top (a quarter size above the capitals) to below the
    // descenders, like Pango's.
    const int ascent = int(std::lround(0.72 * label.size + 0.28 * label.size));
    const int box_h = ascent + base + pad;
    cv::Mat strip(box_h, whole.width + 2 * pad, CV_8UC1, cv::Scalar(255));
    cv::putText(strip, label.text, cv::Point(pad, ascent), face, scale, cv::Scalar(0), thickness,
                cv::LINE_AA);

    // `map` turns a strip point about (label.x, label.y) by `turn` degrees, as cairo_translate
    // plus cairo_rotate do in text(). `quad` yields the corners top-left, top-right, bottom-right,
    // bottom-left.
    double radians = label.turn * M_PI / 180.0;
    double c = std::cos(radians), s = std::sin(radians);
    auto map = [&](double px, double py) {
        return engine::Point{float(label.x + px * c - py * s), float(label.y + px * s + py * c)};
    };
    auto quad = [&](double x, double y, double w, double h) {
        return engine::Quad{map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h)};
    };
    // The pixels are only rotated when the turn is exactly 90 or -90.
    cv::Mat turned = strip;
    if (label.turn == 90) cv::rotate(strip, turned, cv::ROTATE_90_CLOCKWISE);
    if (label.turn == -90) cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    Placed placed;
    placed.box = quad(0, 0, strip.cols, strip.rows);
    // The turned strip is pasted with its top-left at the top-left of the box's axis-aligned
    // bounds.
    Bounds b = bounds_of(placed.box);

    // Cairo must be flushed before its memory is read or written directly. The cv::Mat wraps that
    // memory with Cairo's row stride instead of copying it, and mark_dirty afterwards tells Cairo
    // the pixels changed.
    cairo_surface_flush(impl_->surface);
    cv::Mat target(height_, width_, CV_8UC4, cairo_image_surface_get_data(impl_->surface),
                   std::size_t(cairo_image_surface_get_stride(impl_->surface)));
    const int x0 = int(std::lround(b.x0)), y0 = int(std::lround(b.y0));
    for (int y = 0; y < turned.rows; ++y)
        for (int x = 0; x < turned.cols; ++x) {
            int tx = x0 + x, ty = y0 + y;
            // Strip pixels falling outside the canvas are dropped.
            if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
            auto& px = target.at<cv::Vec4b>(ty, tx);
            std::uint8_t v = turned.at<std::uint8_t>(y, x);
            // Taking the minimum only darkens. The strip's white background leaves earlier drawing
            // intact, and the grey value goes into the first three bytes of the pixel.
            for (int k = 0; k < 3; ++k) px[k] = std::min(px[k], v);
        }
    cairo_surface_mark_dirty(impl_->surface);

    const std::string& t = label.text;
    for_each_word(t, [&](std::size_t i, std::size_t end) {
        // A word spans from the width of the text before it to the width of the text through its
        // end, shifted by the left margin. In "ab cd", "cd" runs from width("ab ") to width("ab
        // cd").
        int before = i == 0 ? 0 : cv::getTextSize(t.substr(0, i), face, scale, thickness, &base).width;
        int through = cv::getTextSize(t.substr(0, end), face, scale, thickness, &base).width;
        placed.words.push_back(t.substr(i, end - i));
        placed.word_boxes.push_back(quad(pad + before, 0, through - before, strip.rows));
    });
    return placed;
}

Placed Canvas::text(const Label& label) {
    // Hershey names go to OpenCV. Any other name is parsed as a Pango font description.
    if (auto face = hershey_face(label.font)) return stroke_text(label, *face);
    cairo_t* cr = impl_->cr;
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_cairo_create_layout(cr));
    std::unique_ptr<PangoFontDescription, FontDeleter> font(
        pango_font_description_from_string(label.font.c_str()));
    // The absolute size is in device units, so `size` is pixels, scaled to Pango units.
    pango_font_description_set_absolute_size(font.get(), label.size * PANGO_SCALE);
    if (label.bold) pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
    if (label.italic) pango_font_description_set_style(font.get(), PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), label.text.c_str(), -1);

    double radians = label.turn * M_PI / 180.0;
    // Save and restore keep the translation and rotation from affecting later drawing. The layout
    // is updated after the transform so it is laid out for the current matrix, and it is drawn
    // with its top-left at (label.x, label.y).
    cairo_save(cr);
    cairo_translate(cr, label.x, label.y);
    cairo_rotate(cr, radians);
    pango_cairo_update_layout(cr, layout.get());
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);

    double c = std::cos(radians), s = std::sin(radians);
    auto map = [&](double px, double py) {
        return engine::Point{float(label.x + px * c - py * s), float(label.y + px * s + py * c)};
    };
    auto quad = [&](double x, double y, double w, double h) {
        return engine::Quad{map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h)};
    };
    PangoRectangle ink, logical;
    // The logical rectangle, not the ink one, is the label's box, so it includes line spacing
    // above capitals and below descenders.
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    Placed placed;
    placed.box = quad(logical.x, logical.y, logical.width, logical.height);

    // Words: runs between spaces, boxed from the first character's left to the last's right.
    const std::string& t = label.text;
    for_each_word(t, [&](std::size_t i, std::size_t end) {
        PangoRectangle first, last;
        // Pango takes byte indices and returns positions in Pango units, hence the divisions by
        // PANGO_SCALE below.
        pango_layout_index_to_pos(layout.get(), int(i), &first);
        // The last character's byte index: step back over UTF-8 continuation bytes.
        std::size_t last_index = end - 1;
        // Continuation bytes have the form 10xxxxxx. For "né" (é takes two bytes), end is 3, byte
        // 2 is a continuation, so the last index is 1.
        while (last_index > i && (static_cast<unsigned char>(t[last_index]) & 0xC0) == 0x80)
            --last_index;
        pango_layout_index_to_pos(layout.get(), int(last_index), &last);
        double x0 = double(first.x) / PANGO_SCALE;
        double x1 = double(last.x + last.width) / PANGO_SCALE;
        placed.words.push_back(t.substr(i, end - i));
        // Word boxes share the label's logical top and height; only their horizontal extent
        // differs.
        placed.word_boxes.push_back(quad(x0, logical.y, x1 - x0, logical.height));
    });
    return placed;
}

// Each shape is stroked with the current source, black since construction, and stroking clears the
// path for the next call.
void Canvas::line(double x0, double y0, double x1, double y1, double width) {
    cairo_set_line_width(impl_->cr, width);
    cairo_move_to(impl_->cr, x0, y0);
    cairo_line_to(impl_->cr, x1, y1);
    cairo_stroke(impl_->cr);
}

void Canvas::rectangle(double x, double y, double w, double h, double width) {
    cairo_set_line_width(impl_->cr, width);
    cairo_rectangle(impl_->cr, x, y, w, h);
    cairo_stroke(impl_->cr);
}

void Canvas::circle(double cx, double cy, double r, double width) {
    cairo_set_line_width(impl_->cr, width);
    // Starting a new sub-path keeps the arc from being joined by a line to any current point.
    cairo_new_sub_path(impl_->cr);
    cairo_arc(impl_->cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(impl_->cr);
}

// Copies the surface into tightly packed R, G, B bytes, row by row with no stride padding. Each
// pixel is read as a native 32-bit value and the colour channels are shifted out.
engine::RgbImage Canvas::rgb() const {
    cairo_surface_flush(impl_->surface);
    engine::RgbImage image;
    image.width = std::uint32_t(width_);
    image.height = std::uint32_t(height_);
    image.pixels.resize(std::size_t(width_) * height_ * 3);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    int stride = cairo_image_surface_get_stride(impl_->surface);
    for (int y = 0; y < height_; ++y) {
        auto row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width_; ++x) {
            std::uint32_t px = row[x];  // 0x00RRGGBB in native order
            std::uint8_t* out = &image.pixels[(std::size_t(y) * width_ + x) * 3];
            out[0] = std::uint8_t(px >> 16);
            out[1] = std::uint8_t(px >> 8);
            out[2] = std::uint8_t(px);
        }
    }
    return image;
}

// Returns false for any Cairo error, such as a path that cannot be written.
bool Canvas::write_png(const std::string& path) const {
    cairo_surface_flush(impl_->surface);
    return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// Axis-aligned bounds of the four corners, seeded with the first corner. For a box turned 90°, x0
// comes from the corners that rotated to the left.
Bounds bounds_of(const engine::Quad& quad) {
    Bounds b{quad[0].x, quad[0].y, quad[0].x, quad[0].y};
    for (const auto& p : quad) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

}  // namespace ardel::ocr::testing
