#pragma once
// The suggestion of a near spelling, for a mistyped option or config key: the known name most like
// the one given, by Jaro similarity over code points.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace tw {

namespace similar_detail {

// The characters of valid UTF-8 text, each as its bytes.
inline std::vector<std::string_view> code_points(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8::next(s, i) - i;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace similar_detail

// Jaro similarity over code points: two code points match when equal and at most max(|a|, |b|) / 2 - 1
// places apart; with m matches and t half the matches out of order, the similarity is
// (m/|a| + m/|b| + (m - t)/m) / 3, and 0 without a match.
inline double jaro(std::string_view a_text, std::string_view b_text) {
    const auto a = similar_detail::code_points(a_text);
    const auto b = similar_detail::code_points(b_text);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_flags(a.size(), false);
    std::vector<bool> b_flags(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > range ? i - range : 0;
        const std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_flags[j] && a[i] == b[j]) {
                a_flags[i] = true;
                b_flags[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_flags[i]) continue;
        while (!b_flags[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    transpositions /= 2;
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            static_cast<double>(matches - transpositions) / m) /
           3.0;
}

// The candidate most like `name` when one is alike enough (similarity above 0.7; the first of equals).
inline std::optional<std::string_view> most_similar(std::string_view name,
                                                    std::span<const std::string_view> candidates) {
    std::optional<std::string_view> best;
    double best_score = 0.7;
    for (auto candidate : candidates) {
        const double score = jaro(name, candidate);
        if (score > best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace tw
