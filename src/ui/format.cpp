#include "ui/format.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace tw {

std::string fmt_fixed(double x, int decimals) {
    if (std::isnan(x)) return "NaN";  // to_chars writes "nan" or "-nan"
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Negative zero is zero, not a negative value: it is written without a sign.
    if (x == 0.0) x = 0.0;
    // The widest fixed form of a double: 309 integer digits, the point and the decimals.
    std::array<char, 512> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
    return std::string(buf.data(), res.ptr);
}

std::string fmt_price(double x) {
    if (x == 0.0) return "-";
    return fmt_fixed(x, x < 1.0 ? 4 : 2);
}

std::string fmt_change(double x) {
    if (x >= 0.0) return "+" + fmt_fixed(x, 1) + "%";
    return fmt_fixed(x, 1) + "%";
}

std::string fmt_count(std::int64_t v) {
    if (v >= 1'000'000) return fmt_fixed(static_cast<double>(v) / 1'000'000.0, 1) + "M";
    if (v >= 1'000) return fmt_fixed(static_cast<double>(v) / 1'000.0, 0) + "K";
    return std::to_string(v);
}

std::string fmt_dollars(double d) {
    if (d >= 1'000'000.0) return "$" + fmt_fixed(d / 1'000'000.0, 1) + "M";
    if (d >= 1'000.0) return "$" + fmt_fixed(d / 1'000.0, 0) + "K";
    return "$" + fmt_fixed(d, 0);
}

std::string fmt_multiple(double x) { return fmt_fixed(x, 1) + "x"; }

Role change_role(double x) {
    if (x > 0.0) return Role::Gain;
    if (x < 0.0) return Role::Loss;
    return Role::Unchanged;
}

term::Color change_color(double x) { return *styles::of(change_role(x)).fg; }

}  // namespace tw
