#pragma once
// Rectangles of cells and their division by constraints.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace term {

struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    std::uint16_t right() const;   // exclusive; saturates at 65535
    std::uint16_t bottom() const;  // exclusive; saturates at 65535
    bool empty() const { return width == 0 || height == 0; }
    Rect inner(std::uint16_t margin = 1) const;  // saturating: a too small rectangle gives an empty one
    Rect intersection(const Rect& other) const;  // empty (width/height 0) when they do not overlap
    bool contains(std::uint16_t px, std::uint16_t py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    bool operator==(const Rect&) const = default;
};

struct Constraint {
    enum class Kind : std::uint8_t { Length, Min };
    Kind kind = Kind::Length;
    std::uint16_t value = 0;

    static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
    bool operator==(const Constraint&) const = default;
};

// Parts are packed from the top (or left) with no margin and no spacing. Every part is first given
// its own size (Length: exactly n, Min: n) in order, as far as room allows, so that earlier parts
// are served first when the area is too small. What is left is shared evenly among the Min parts,
// the earlier ones taking one more cell when it does not divide evenly; with no Min part it stays unused.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints);
std::vector<Rect> split_horizontal(Rect area, std::span<const Constraint> constraints);
inline std::vector<Rect> split_vertical(Rect area, std::initializer_list<Constraint> constraints) {
    return split_vertical(area, std::span<const Constraint>(constraints.begin(), constraints.size()));
}
inline std::vector<Rect> split_horizontal(Rect area, std::initializer_list<Constraint> constraints) {
    return split_horizontal(area, std::span<const Constraint>(constraints.begin(), constraints.size()));
}

}  // namespace term
