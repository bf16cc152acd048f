/*
 * Keeps market totals, sector sums and two ranked lists current as rows come and go, and builds
 * the summary from them. A row being replaced must go through remove() with its old contents and
 * then add() with its new ones, under the same index. Each ranked list holds only the head of its
 * order; when removals leave it too short it is marked unknown and ignores changes until summary()
 * refills it from the rows. Sector averages are likewise ranked again only at a summary that
 * follows a change.
 */
#include "model/stats.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Largest first; not-a-number last so that the order stays strict.
bool larger(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}
bool larger(std::uint32_t a, std::uint32_t b) { return a > b; }

}  // namespace

// Equal values, two NaNs included, fall back to the lower index, so no two rows tie and each has
// one exact place.
template <class V>
bool RowStats::Top<V>::before(const Item& a, const Item& b) {
    if (larger(a.value, b.value)) return true;
    if (larger(b.value, a.value)) return false;
    return a.index < b.index;
}

template <class V>
void RowStats::Top<V>::remove(std::uint32_t index, std::size_t eligible_after) {
    if (!known) return;
    const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.index == index; });
    // A row not listed ranks after the last one kept, so its removal leaves the head as it was.
    if (it == items.end()) return;
    items.erase(it);
    // The rows after the last one kept are unknown: fewer than shown is a gap.
    if (items.size() < std::min(SHOWN, eligible_after)) known = false;
}

template <class V>
void RowStats::Top<V>::add(Item item, std::size_t eligible_before) {
    if (!known) return;
    // Every eligible row is kept, or the new one comes before the last one kept:
    // either way the list stays the head of the whole order.
    const bool all_kept = items.size() == eligible_before;
    // With 3 of 5 rows kept and the last at 40, a new 30 is turned away, since an unlisted 35 may
    // rank before it.
    if (!all_kept && (items.empty() || !before(item, items.back()))) return;
    const auto at = std::upper_bound(items.begin(), items.end(), item, before);
    items.insert(at, item);
    if (items.size() > KEEP) items.pop_back();
}

template <class V>
void RowStats::Top<V>::clear() {
    items.clear();
    // An empty list is the complete order of no rows, so additions can build on it.
    known = true;
}

void RowStats::add(const SymbolRow& row, std::uint32_t index) {
    if (has_price(row)) {
        // The list needs the count without this row, so it is called before the increment here and
        // after the decrement in remove().
        leaders_.add({row.dvol, index}, symbols_);
        ++symbols_;
    }
    if (row.chg) {
        // The comparison adds 1 or 0; a change of exactly zero counts as neither up nor down.
        up_ += *row.chg > 0.0;
        down_ += *row.chg < 0.0;
        if (row.sector) {
            auto it = groups_.find(std::string_view(*row.sector));
            if (it == groups_.end()) it = groups_.emplace(*row.sector, Group{}).first;
            it->second.sum.add(*row.chg);
            ++it->second.n;
            sectors_changed_ = true;
        }
    }
    if (row.hodc != 0) {
        highs_.add({row.hodc, index}, hod_count_);
        ++hod_count_;
    }
}

void RowStats::remove(const SymbolRow& row, std::uint32_t index) {
    if (has_price(row)) {
        --symbols_;
        leaders_.remove(index, symbols_);
    }
    if (row.chg) {
        up_ -= *row.chg > 0.0;
        down_ -= *row.chg < 0.0;
        if (row.sector) {
            const auto it = groups_.find(std::string_view(*row.sector));
            // The group must exist: the row was added earlier with this same sector and change.
            it->second.sum.subtract(*row.chg);
            // Dropping a group with its last row keeps summary() from dividing by zero.
            if (--it->second.n == 0) groups_.erase(it);
            sectors_changed_ = true;
        }
    }
    if (row.hodc != 0) {
        --hod_count_;
        highs_.remove(index, hod_count_);
    }
}

void RowStats::clear() {
    symbols_ = up_ = down_ = hod_count_ = 0;
    groups_.clear();
    sectors_changed_ = true;
    sectors_.clear();
    leaders_.clear();
    highs_.clear();
}

MarketSummary RowStats::summary(const std::vector<RowEntry>& entries) {
    if (!leaders_.known || !highs_.known) {
        // A pass over the rows refills the lists without touching the counts.
        const bool leaders = !leaders_.known, highs = !highs_.known;
        // Clearing also marks the list known again, without which add() would ignore every row of
        // the pass.
        if (leaders) leaders_.clear();
        if (highs) highs_.clear();
        // These counts grow with the walk because add() compares the list with the rows seen so
        // far, not with the final totals.
        std::size_t with_price = 0, with_highs = 0;
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            const SymbolRow& row = entries[i].second;
            if (has_price(row)) {
                if (leaders) leaders_.add({row.dvol, i}, with_price);
                ++with_price;
            }
            if (row.hodc != 0) {
                if (highs) highs_.add({row.hodc, i}, with_highs);
                ++with_highs;
            }
        }
    }
    if (sectors_changed_) {
        using Average = std::pair<const std::string*, double>;
        // Sectors rank by the size of their average move, either way: -4.0 comes before 3.0. Equal
        // sizes go by name, so the order of groups_ does not show.
        auto before = [](const Average& a, const Average& b) {
            const double x = std::fabs(a.second), y = std::fabs(b.second);
            if (larger(x, y)) return true;
            if (larger(y, x)) return false;
            return *a.first < *b.first;
        };
        // The names are pointers to keys in groups_, which stays unchanged until they are copied
        // into sectors_.
        std::vector<Average> best;
        for (const auto& [sector, group] : groups_) {
            const Average a{&sector, group.sum.value() / static_cast<double>(group.n)};
            if (best.size() == SHOWN && !before(a, best.back())) continue;
            best.insert(std::upper_bound(best.begin(), best.end(), a, before), a);
            if (best.size() > SHOWN) best.pop_back();
        }
        sectors_.clear();
        for (const auto& [sector, average] : best) sectors_.emplace_back(*sector, average);
        sectors_changed_ = false;
    }

    MarketSummary s;
    s.symbols = symbols_;
    s.up = up_;
    s.down = down_;
    s.hod_count = hod_count_;
    s.sectors = sectors_;
    // A list can hold more rows than are shown; its indices must refer to the same entries the
    // rows were added from.
    for (std::size_t i = 0; i < std::min(SHOWN, leaders_.items.size()); ++i) {
        const auto& item = leaders_.items[i];
        s.leaders.emplace_back(entries[item.index].second.sym, item.value);
    }
    for (std::size_t i = 0; i < std::min(SHOWN, highs_.items.size()); ++i) {
        const auto& item = highs_.items[i];
        s.hod.emplace_back(entries[item.index].second.sym, item.value);
    }
    return s;
}

}  // namespace tw
