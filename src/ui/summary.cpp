#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/version.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/screen.hpp"

namespace tw {

namespace {

constexpr std::size_t SHOWN = 3;
constexpr std::size_t SECTOR_BYTES = 12;

term::Style fg(term::Color c) { return term::Style{c, std::nullopt, false, false}; }
term::Style fg_bold(term::Color c) { return term::Style{c, std::nullopt, true, false}; }
const term::Style PLAIN{};
const term::Style GRAY = fg(term::colors::dark_gray);

// Largest first; not-a-number last so that the order stays strict.
bool larger(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// The first SHOWN items by `before`, kept in order in one pass over the rows;
// equal items keep the one met first.
template <class T, class Before>
class TopThree {
public:
    explicit TopThree(Before before) : before_(before) {}

    void offer(const T& item) {
        std::size_t at = n_;
        while (at > 0 && before_(item, items_[at - 1])) --at;
        if (at >= SHOWN) return;
        for (std::size_t i = std::min(n_, SHOWN - 1); i > at; --i) items_[i] = items_[i - 1];
        items_[at] = item;
        n_ = std::min(n_ + 1, SHOWN);
    }

    std::span<const T> items() const { return {items_.data(), n_}; }

private:
    Before before_;
    std::array<T, SHOWN> items_{};
    std::size_t n_ = 0;
};

// Sector groups. Feeds name a handful of sectors, so a short list searched in
// order beats hashing every row's sector; a feed with many falls back to a map.
class SectorGroups {
public:
    struct Group {
        std::string_view sector;
        double sum = 0.0;
        std::size_t n = 0;
    };

    void add(std::string_view sector, double chg) {
        Group& g = find(sector);
        g.sum += chg;
        ++g.n;
    }

    const std::vector<Group>& groups() const { return groups_; }

private:
    static constexpr std::size_t LINEAR_LIMIT = 32;

    Group& find(std::string_view sector) {
        if (groups_.size() <= LINEAR_LIMIT) {
            for (auto& g : groups_) {
                if (g.sector == sector) return g;
            }
            if (groups_.size() < LINEAR_LIMIT) return groups_.emplace_back(Group{sector});
            for (std::size_t i = 0; i < groups_.size(); ++i) index_.emplace(groups_[i].sector, i);
        }
        const auto [it, added] = index_.emplace(sector, groups_.size());
        if (added) groups_.push_back(Group{sector});
        return groups_[it->second];
    }

    std::vector<Group> groups_;
    // Views into the rows, which outlive the statistics under the lock.
    std::unordered_map<std::string_view, std::size_t> index_;
};

term::Line status_line(const App& app, const SummaryStats& s) {
    return {
        {"●", fg(app.connected ? term::colors::green : term::colors::red)},
        {" " + std::string(app.connected ? "Connected" : "Disconnected") + "  │  " + std::to_string(s.symbols) +
             " symbols  │  ",
         PLAIN},
        {"▲ " + std::to_string(s.up), fg(term::colors::green)},
        {"  ", PLAIN},
        {"▼ " + std::to_string(s.down), fg(term::colors::red)},
        {"  ", PLAIN},
        {"─ " + std::to_string(s.flat), GRAY},
    };
}

term::Line sectors_line(const SummaryStats& s) {
    term::Line line{{"Sectors:  ", GRAY}};
    if (s.sectors.empty()) {
        line.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.sectors.size(); ++i) {
        const auto& [sector, average] = s.sectors[i];
        if (i > 0) line.push_back({"  ·  ", PLAIN});
        line.push_back({std::string(cut_bytes(sector, SECTOR_BYTES)) + " ", PLAIN});
        line.push_back({fmt_change(average), fg(change_color(average))});
    }
    return line;
}

term::Line leaders_line(const SummaryStats& s) {
    term::Line line{{"$ Leaders:  ", GRAY}};
    if (s.leaders.empty()) {
        line.push_back({"no data", GRAY});
        return line;
    }
    for (std::size_t i = 0; i < s.leaders.size(); ++i) {
        const auto& [sym, dvol] = s.leaders[i];
        if (i > 0) line.push_back({"  ·  ", PLAIN});
        line.push_back({sym, fg_bold(term::colors::white)});
        line.push_back({" " + fmt_dollars(dvol), PLAIN});
    }
    return line;
}

term::Line hod_line(const SummaryStats& s) {
    term::Line line{{"HOD Breaks:  ", GRAY}, {std::to_string(s.hod_count) + " symbols", PLAIN}};
    if (s.hod.empty()) return line;
    line.push_back({"  ·  Top: ", PLAIN});
    for (std::size_t i = 0; i < s.hod.size(); ++i) {
        const auto& [sym, hodc] = s.hod[i];
        if (i > 0) line.push_back({"  ", PLAIN});
        line.push_back({sym, fg_bold(term::colors::yellow)});
        line.push_back({" " + std::to_string(hodc) + "x", fg(term::colors::yellow)});
    }
    return line;
}

}  // namespace

SummaryStats summary_stats(const App& app) {
    SummaryStats s;
    SectorGroups sectors;
    auto larger_dvol = [](const SymbolRow* a, const SymbolRow* b) { return larger(a->dvol, b->dvol); };
    auto more_highs = [](const SymbolRow* a, const SymbolRow* b) { return a->hodc > b->hodc; };
    TopThree<const SymbolRow*, decltype(larger_dvol)> leaders(larger_dvol);
    TopThree<const SymbolRow*, decltype(more_highs)> highs(more_highs);

    for (const auto& [key, row] : app.rows) {
        if (row.last > 0.0) {
            ++s.symbols;
            leaders.offer(&row);
        }
        if (row.chg) {
            if (*row.chg > 0.0) ++s.up;
            if (*row.chg < 0.0) ++s.down;
            if (row.sector) sectors.add(*row.sector, *row.chg);
        }
        if (row.hodc != 0) {
            ++s.hod_count;
            highs.offer(&row);
        }
    }
    s.flat = s.symbols > s.up + s.down ? s.symbols - (s.up + s.down) : 0;

    using Average = std::pair<std::string_view, double>;
    auto larger_abs = [](const Average& a, const Average& b) { return larger(std::fabs(a.second), std::fabs(b.second)); };
    TopThree<Average, decltype(larger_abs)> averages(larger_abs);
    for (const auto& g : sectors.groups()) averages.offer({g.sector, g.sum / static_cast<double>(g.n)});

    for (const auto& [sector, average] : averages.items()) s.sectors.emplace_back(std::string(sector), average);
    for (const SymbolRow* r : leaders.items()) s.leaders.emplace_back(r->sym, r->dvol);
    for (const SymbolRow* r : highs.items()) s.hod.emplace_back(r->sym, r->hodc);
    return s;
}

void render_summary(const App& app, term::Buffer& frame, term::Rect area) {
    term::Block block;
    block.title_top_left = {{" quorvalen Scanner ", PLAIN}};
    // The same version text that --version prints after the program name.
    block.title_bottom_right = {{" v" + std::string(VERSION_TEXT) + " ", GRAY}};
    const term::Rect inner = term::draw_block(frame, area, block);

    const SummaryStats s = summary_stats(app);
    const term::Line lines[] = {status_line(app, s), sectors_line(s), leaders_line(s), hod_line(s)};
    for (std::uint16_t i = 0; i < std::size(lines) && i < inner.height; ++i) {
        term::draw_line(frame, term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, lines[i]);
    }
}

}  // namespace tw
