#pragma once
// The exact sum of a changing set of doubles. A running sum that adds a value
// when it comes and subtracts it when it goes drifts with rounding, and never
// comes back from a huge value that came and went (1e300 + 1.5 - 1e300 is 0)
// or from an infinity; here every finite double is added as the fixed-point
// integer it is, so the sum depends only on the values present, not on their
// order or history, and value() rounds it once to the nearest double.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tw {

class ExactSum {
public:
    void add(double x) { apply(x, false); }
    void subtract(double x) { apply(x, true); }

    // The sum rounded to the nearest double (ties to even); an empty or
    // cancelled sum is +0.0. Infinities and not-a-number follow IEEE rules.
    double value() const {
        if (nan_ != 0 || (pos_inf_ != 0 && neg_inf_ != 0)) return std::numeric_limits<double>::quiet_NaN();
        if (pos_inf_ != 0) return std::numeric_limits<double>::infinity();
        if (neg_inf_ != 0) return -std::numeric_limits<double>::infinity();
        std::array<std::uint64_t, LIMBS> m = limb_;
        const bool negative = (m[LIMBS - 1] >> 63) != 0;
        if (negative) {
            bool carry = true;
            for (auto& w : m) {
                w = ~w + (carry ? 1 : 0);
                carry = carry && w == 0;
            }
        }
        int top = LIMBS - 1;
        while (top >= 0 && m[top] == 0) --top;
        if (top < 0) return 0.0;
        const int p = 64 * top + 63 - std::countl_zero(m[top]);  // highest set bit, in units of 2^-1074
        double magnitude;
        if (p < 53) {
            magnitude = std::ldexp(static_cast<double>(m[0]), -1074);  // exact: a subnormal or the smallest normals
        } else {
            const int q = p - 63;  // lowest bit of a 64-bit window topped by bit p
            std::uint64_t window;
            bool sticky = false;
            if (q < 0) {
                window = m[0] << -q;
            } else {
                const int w = q / 64, s = q % 64;
                window = m[w] >> s;
                if (s != 0 && w + 1 < LIMBS) window |= m[w + 1] << (64 - s);
                sticky = s != 0 && (m[w] << (64 - s)) != 0;
                for (int i = 0; i < w && !sticky; ++i) sticky = m[i] != 0;
            }
            std::uint64_t mantissa = window >> 11;
            const std::uint64_t rest = window & 0x7ff;
            if (rest > 0x400 || (rest == 0x400 && (sticky || (mantissa & 1)))) ++mantissa;
            magnitude = std::ldexp(static_cast<double>(mantissa), p - 52 - 1074);
        }
        return negative ? -magnitude : magnitude;
    }

    bool operator==(const ExactSum&) const = default;

private:
    // 2^-1074 to 2^1024 take 2098 bits; the rest is room for 2^32 terms and the sign.
    static constexpr int LIMBS = 34;

    void apply(double x, bool subtract) {
        if (std::isnan(x)) {
            nan_ += subtract ? -1 : 1;
            return;
        }
        if (std::isinf(x)) {
            ((x > 0) ? pos_inf_ : neg_inf_) += subtract ? -1 : 1;
            return;
        }
        const auto bits = std::bit_cast<std::uint64_t>(x);
        const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
        if (exponent != 0) mantissa |= std::uint64_t{1} << 52;
        if (mantissa == 0) return;
        const int at = exponent == 0 ? 0 : exponent - 1;
        const int w = at / 64, s = at % 64;
        const std::uint64_t lo = mantissa << s;
        const std::uint64_t hi = s == 0 ? 0 : mantissa >> (64 - s);
        if (((bits >> 63) != 0) != subtract) {
            std::uint64_t borrow = 0;
            for (int i = w; i < LIMBS; ++i) {
                const std::uint64_t d = i == w ? lo : i == w + 1 ? hi : 0;
                if (d == 0 && borrow == 0 && i > w + 1) break;
                const std::uint64_t before = limb_[i];
                limb_[i] = before - d - borrow;
                borrow = (before < d || (before == d && borrow != 0)) ? 1 : 0;
            }
        } else {
            std::uint64_t carry = 0;
            for (int i = w; i < LIMBS; ++i) {
                const std::uint64_t d = i == w ? lo : i == w + 1 ? hi : 0;
                if (d == 0 && carry == 0 && i > w + 1) break;
                const std::uint64_t sum = limb_[i] + d + carry;
                carry = (sum < limb_[i] || (carry != 0 && sum == limb_[i])) ? 1 : 0;
                limb_[i] = sum;
            }
        }
    }

    std::array<std::uint64_t, LIMBS> limb_{};  // two's complement, in units of 2^-1074
    std::int32_t nan_ = 0;
    std::int32_t pos_inf_ = 0;
    std::int32_t neg_inf_ = 0;
};

}  // namespace tw
