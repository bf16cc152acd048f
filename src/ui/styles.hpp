#pragma once
// The text styles the screen's parts share.

#include <optional>

#include "term/buffer.hpp"

namespace tw::styles {

inline term::Style fg(term::Color c) { return term::Style{c, std::nullopt, false, false}; }
inline term::Style fg_bold(term::Color c) { return term::Style{c, std::nullopt, true, false}; }
inline const term::Style PLAIN{};
inline const term::Style GRAY = fg(term::colors::dark_gray);
// Behind every other table row.
inline constexpr term::Color STRIPE = term::Color::rgb(20, 20, 28);

}  // namespace tw::styles
