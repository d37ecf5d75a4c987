// Test images with known text: a white canvas on which labels and line work are drawn with
// Pango and Cairo, reporting where each label and word landed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace ardel::ocr::testing {

struct Label {
    std::string text;
    double x = 0;  // where the label's logical box starts, before turning
    double y = 0;
    double size = 20;  // font size in pixels
    int turn = 0;      // 0, or 90 (turned clockwise, reads downwards), or -90 (reads upwards)
    std::string font = "DejaVu Sans";
    bool bold = false;
    bool italic = false;
};

// Where a label landed: its logical box and each space-separated word's logical box, as
// corners in image pixels (start-top, end-top, end-bottom, start-bottom in reading frame).
struct Placed {
    engine::Quad box;
    std::vector<std::string> words;
    std::vector<engine::Quad> word_boxes;
};

class Canvas {
  public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Draws a label in black. The fonts "Hershey Simplex", "Hershey Duplex", "Hershey Plain"
    // and "Hershey Complex" are the stroke fonts of plotted drawings (ASCII only); any other
    // name is an outline font found by Pango.
    Placed text(const Label& label);
    // Line work in black.
    void line(double x0, double y0, double x1, double y1, double width = 1);
    void rectangle(double x, double y, double w, double h, double width = 1);
    void circle(double cx, double cy, double r, double width = 1);

    engine::RgbImage rgb() const;
    // Writes the canvas as PNG; false on failure.
    bool write_png(const std::string& path) const;

  private:
    Placed stroke_text(const Label& label, int face);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_, height_;
};

// The axis-aligned bounds of a quad: {x0, y0, x1, y1}.
struct Bounds {
    float x0, y0, x1, y1;
};
Bounds bounds_of(const engine::Quad& quad);

}  // namespace ardel::ocr::testing
