/*
 * Does the geometry of rectangles in 16-bit cell coordinates and divides them into rows or
 * columns. Both split functions go through split_along, which gets the lengths from resolve and
 * lays the parts end to end. Edges are summed in a wider type and capped, so one past 65535 stops
 * there instead of wrapping to a small number.
 */
#include "term/layout.hpp"

#include <algorithm>
#include <limits>

namespace term {

namespace {

std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
    const unsigned sum = unsigned{a} + unsigned{b};
    return static_cast<std::uint16_t>(std::min<unsigned>(sum, std::numeric_limits<std::uint16_t>::max()));
}

// Sizes of the parts along one axis of `total` cells.
std::vector<std::uint16_t> resolve(std::uint16_t total, std::span<const Constraint> constraints) {
    std::vector<std::uint16_t> sizes;
    sizes.reserve(constraints.size());
    unsigned left = total;
    std::size_t min_parts = 0;
    for (const Constraint& c : constraints) {
        // With 5 cells for lengths 3 and 4 the sizes are 3 and 2. A part that finds no room gets 0
        // but keeps its entry, so results match constraints by index.
        const unsigned take = std::min<unsigned>(c.value, left);
        sizes.push_back(static_cast<std::uint16_t>(take));
        left -= take;
        if (c.kind == Constraint::Kind::Min) ++min_parts;
    }
    // Also keeps the division below from dividing by zero.
    if (min_parts == 0 || left == 0) return sizes;
    // Ten cells for length 3, min 2 and min 2 leave 3 over: share 1 and extra 1 make the sizes 3,
    // 4 and 3.
    const unsigned share = left / static_cast<unsigned>(min_parts);
    unsigned extra = left % static_cast<unsigned>(min_parts);
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind != Constraint::Kind::Min) continue;
        unsigned add = share;
        if (extra > 0) {
            ++add;
            --extra;
        }
        sizes[i] = static_cast<std::uint16_t>(sizes[i] + add);
    }
    return sizes;
}

// The parts side by side along one axis, each as long as `resolve` gives and as wide as `area`.
std::vector<Rect> split_along(Rect area, std::span<const Constraint> constraints, bool vertical) {
    std::vector<Rect> parts;
    parts.reserve(constraints.size());
    std::uint16_t at = vertical ? area.y : area.x;
    for (std::uint16_t length : resolve(vertical ? area.height : area.width, constraints)) {
        parts.push_back(vertical ? Rect{area.x, at, area.width, length} : Rect{at, area.y, length, area.height});
        at = saturating_add(at, length);
    }
    return parts;
}

}  // namespace

// With x 65530 and width 10 this is 65535, so contains accepts columns up to 65534.
std::uint16_t Rect::right() const { return saturating_add(x, width); }
std::uint16_t Rect::bottom() const { return saturating_add(y, height); }

Rect Rect::inner(std::uint16_t margin) const {
    // A margin of 2 leaves 1 of a width of 5 and 0 of a width of 4; the origin moves inwards
    // either way.
    const unsigned twice = 2u * margin;
    Rect r;
    r.x = saturating_add(x, margin);
    r.y = saturating_add(y, margin);
    r.width = width > twice ? static_cast<std::uint16_t>(width - twice) : 0;
    r.height = height > twice ? static_cast<std::uint16_t>(height - twice) : 0;
    return r;
}

Rect Rect::intersection(const Rect& other) const {
    const std::uint16_t x0 = std::max(x, other.x), y0 = std::max(y, other.y);
    const std::uint16_t x1 = std::min(right(), other.right()), y1 = std::min(bottom(), other.bottom());
    // Edges are exclusive: columns 0-4 and 5-7 give x1 = x0 = 5, which is no overlap. This test
    // also keeps the subtractions below positive.
    if (x1 <= x0 || y1 <= y0) return Rect{x0, y0, 0, 0};
    return Rect{x0, y0, static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0)};
}

std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints) {
    return split_along(area, constraints, true);
}

std::vector<Rect> split_horizontal(Rect area, std::span<const Constraint> constraints) {
    return split_along(area, constraints, false);
}

}  // namespace term
