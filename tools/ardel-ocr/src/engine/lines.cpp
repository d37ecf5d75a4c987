// Stage 3, find text lines: merge regions that share a band, order lines for reading.
#include "engine/lines.h"

#include <algorithm>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "engine/geometry.h"

namespace ardel::ocr::engine {
namespace {

// A region seen along its line direction: `lo`/`hi` along the line, `top`/`bottom` across it.
struct Extent {
    float lo, hi, top, bottom;
    float thickness() const { return bottom - top; }
};

Extent extent_of(const Quad& quad, bool vertical) {
    Extent e{1e30f, -1e30f, 1e30f, -1e30f};
    for (const auto& p : quad) {
        float along = vertical ? p.y : p.x, across = vertical ? p.x : p.y;
        e.lo = std::min(e.lo, along);
        e.hi = std::max(e.hi, along);
        e.top = std::min(e.top, across);
        e.bottom = std::max(e.bottom, across);
    }
    return e;
}

struct Group {
    bool vertical = false;
    std::vector<std::size_t> members;
    Extent extent;
};

bool joins(const Extent& line, const Extent& word, const LineParams& params) {
    float thin = std::min(line.thickness(), word.thickness());
    float thick = std::max(line.thickness(), word.thickness());
    if (thin <= 0 || thick > thin * params.max_thickness_ratio) return false;
    float overlap = std::min(line.bottom, word.bottom) - std::max(line.top, word.top);
    if (overlap < params.min_overlap * thin) return false;
    float gap = std::max(word.lo - line.hi, line.lo - word.hi);
    return gap <= params.max_gap * thick;
}

}  // namespace

std::vector<TextLine> group_into_lines(std::span<const WordRegion> regions,
                                       const LineParams& params) {
    std::vector<Group> groups;
    // Visit regions along their line direction so that each joins the line it continues.
    std::vector<std::size_t> order(regions.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<bool> tall(regions.size());
    std::vector<Extent> extents(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        tall[i] = is_tall(rect_of(regions[i].quad));
        extents[i] = extent_of(regions[i].quad, tall[i]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return extents[a].lo < extents[b].lo; });

    // A tag bubble's lettering is a label of its own: its ring parts it from any lettering
    // beside it, and read with a neighbour the ring's arc would read as a bracket.
    std::vector<bool> alone;
    for (std::size_t i : order) {
        Group* best = nullptr;
        float best_gap = 0;
        for (std::size_t k = 0; k < groups.size() && !regions[i].tag; ++k) {
            Group& g = groups[k];
            if (alone[k] || g.vertical != tall[i] || !joins(g.extent, extents[i], params)) continue;
            float gap = extents[i].lo - g.extent.hi;
            if (!best || gap < best_gap) {
                best = &g;
                best_gap = gap;
            }
        }
        if (best) {
            best->members.push_back(i);
            Extent& e = best->extent;
            e.lo = std::min(e.lo, extents[i].lo);
            e.hi = std::max(e.hi, extents[i].hi);
            // The band follows its latest word, so a slightly sloping line keeps joining.
            e.top = extents[i].top;
            e.bottom = extents[i].bottom;
        } else {
            groups.push_back({tall[i], {i}, extents[i]});
            alone.push_back(regions[i].tag);
        }
    }

    // Near-square regions stacked in a column are separate labels: a vertical line of them
    // alone becomes one line per region, which recognition reads either way.
    std::vector<Group> kept;
    for (auto& g : groups) {
        bool long_member = !g.vertical || g.members.size() < 2;
        for (std::size_t i : g.members)
            long_member = long_member || extents[i].hi - extents[i].lo >=
                                             params.turned_aspect * extents[i].thickness();
        if (long_member) {
            kept.push_back(std::move(g));
            continue;
        }
        for (std::size_t i : g.members) kept.push_back({true, {i}, extents[i]});
    }
    groups = std::move(kept);

    // Reading order: by the top edge, and left to right among lines that share a band.
    struct Placed {
        float top, bottom, left;
        std::size_t group;
    };
    std::vector<Placed> placed;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        float top = 1e30f, bottom = -1e30f, left = 1e30f;
        for (std::size_t i : groups[g].members)
            for (const auto& p : regions[i].quad) {
                top = std::min(top, p.y);
                bottom = std::max(bottom, p.y);
                left = std::min(left, p.x);
            }
        placed.push_back({top, bottom, left, g});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.top < b.top; });
    // Lines whose tops lie within half the shorter line's height are on one band: order them
    // left to right (insertion sort keeps this local and stable).
    for (std::size_t i = 1; i < placed.size(); ++i)
        for (std::size_t j = i; j > 0; --j) {
            const Placed &a = placed[j - 1], &b = placed[j];
            float band = 0.5f * std::min(a.bottom - a.top, b.bottom - b.top);
            if (b.top - a.top <= band && b.left < a.left)
                std::swap(placed[j - 1], placed[j]);
            else
                break;
        }

    std::vector<TextLine> lines;
    for (const auto& p : placed) {
        TextLine line;
        for (std::size_t i : groups[p.group].members) line.words.push_back(regions[i]);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace ardel::ocr::engine
