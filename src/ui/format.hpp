#pragma once
// The number formats of the screen and the colour rule for signed changes.

#include <cstdint>
#include <string>

#include "term/buffer.hpp"
#include "ui/styles.hpp"

namespace tw {

// x in plain decimal with `decimals` digits after the point, rounded half to
// even on the double's exact value; "NaN", "inf" and "-inf" for the rest.
std::string fmt_fixed(double x, int decimals);

std::string fmt_price(double x);
std::string fmt_change(double x);
std::string fmt_count(std::int64_t v);
std::string fmt_dollars(double d);
std::string fmt_multiple(double x);

// What a signed change shows: a gain above zero, a loss below, unchanged for zero and not-a-number.
Role change_role(double x);
// The colour of that role as drawn (green, red, white).
term::Color change_color(double x);

}  // namespace tw
