#include "model/views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "model/app.hpp"
#include "model/list_sort.hpp"

namespace tw {

namespace {

TabSpec tab(std::string_view label, RowFilter filter, FieldId sort_key, bool ascending, bool by_abs = false) {
    TabSpec spec;
    spec.label = label;
    spec.filter = std::move(filter);
    spec.sort_key = sort_key;
    spec.ascending = ascending;
    spec.by_abs = by_abs;
    return spec;
}

// The least double above zero: a change at least this is above zero, and a change without a value
// passes no limit, so the gainers and the losers both leave it out.
constexpr double ABOVE_ZERO = std::numeric_limits<double>::denorm_min();

TabList nine_tabs() {
    TabList out = {
        tab("1:Volume", {}, FieldId::Vol, false),
        tab("2:Gainers", {{{FieldId::Chg, ABOVE_ZERO, std::nullopt}}, {}, {}, {}}, FieldId::Chg, false),
        tab("3:Losers", {{{FieldId::Chg, std::nullopt, -ABOVE_ZERO}}, {}, {}, {}}, FieldId::Chg, true),
        tab("4:Gaps", {}, FieldId::Gap, false, true),
        tab("5:Active", {}, FieldId::Tc, false),
        tab("6:HOD", {{{FieldId::Hodc, 1.0, std::nullopt}}, {}, {}, {}}, FieldId::Hodc, false),
        tab("7:Vol/Min", {}, FieldId::Vpm, false),
        tab("8:All", {}, FieldId::Sym, true),
        tab("9:AH", {}, FieldId::Sym, false),
    };
    out[AH_TAB].kind = TabKind::AfterHours;
    return out;
}

}  // namespace

const std::shared_ptr<const TabList>& builtin_tabs() {
    static const std::shared_ptr<const TabList> nine = std::make_shared<const TabList>(nine_tabs());
    return nine;
}

std::shared_ptr<const TabList> tabs_with(std::vector<TabSpec> scans) {
    TabList out = *builtin_tabs();
    for (TabSpec& scan : scans) out.push_back(std::move(scan));
    if (out.size() > MAX_TABS) out.resize(MAX_TABS);
    return std::make_shared<const TabList>(std::move(out));
}

bool tab_keeps(const TabSpec& spec, const SymbolRow& row) { return filter_keeps(spec.filter, row) && has_price(row); }

ListShown list_shown(const View& view) {
    if (in_watchlist(view)) return ListShown::Watchlist;
    return view.tab == AH_TAB ? ListShown::AfterHours : ListShown::Regular;
}

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(
        s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps only a to z and leaves any other byte as it is, so the result does not depend on the
// process locale.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void icu_upper(std::string_view text, std::string& out) {
    out.clear();
    // The sink appends, which is why `out` is cleared first. The text's size is only a capacity
    // hint, since some characters grow when mapped: U+0149 goes from two bytes to three.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) out.assign(text);  // only on invalid UTF-8, which the feed and keys never give
}

// Does the upper-case form of an ASCII `name` contain the upper-cased query?
bool ascii_upper_contains(std::string_view name, std::string_view query) {
    // Without this return the unsigned subtraction below would wrap for a query longer than the
    // name.
    if (query.size() > name.size()) return false;
    const std::size_t last = name.size() - query.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < query.size() && ascii_upper(name[i + j]) == query[j]) ++j;
        if (j == query.size()) return true;
    }
    return false;
}

// The query must already be upper-cased. The symbol is searched as it stands, with no case
// mapping, and a row without a name can match only by its symbol.
template <class Row>
bool matches_search_row(const Row& row, std::string_view query) {
    if (query.empty()) return true;
    if (std::string_view(row.sym).find(query) != std::string_view::npos) return true;
    if (!row.name) return false;
    const std::string_view name = *row.name;
    // An ASCII name is compared in place, without building an upper-case copy. A query with
    // non-ASCII bytes finds nothing here, since none of the name's bytes can equal them.
    if (is_ascii(name)) return ascii_upper_contains(name, query);
    // Kept per thread so that its capacity is reused from one row to the next.
    thread_local std::string upper;
    icu_upper(name, upper);
    return std::string_view(upper).find(query) != std::string_view::npos;
}

// The sort key travels with the row's index, so heap moves never touch the row itself.
template <class K>
struct Keyed {
    K key;
    std::uint32_t index;
};

// The "8:All" key: the symbol's first 8 bytes decide, the whole text only ties.
struct SymKey {
    std::uint64_t prefix;
    // Not owned: it points at the symbol in the row table and is read only when two prefixes are
    // equal.
    const std::string* sym;
    bool operator<(const SymKey& o) const { return prefix != o.prefix ? prefix < o.prefix : *sym < *o.sym; }
};

// Whether the active regular tab lists row `i`: the one rule of get_rows and total_rows.
bool tab_lists(const App& app, std::size_t tab, const RowColumns& columns, std::size_t i, std::string_view query) {
    // The tab's bit is tested first, so the text search runs only for rows the tab keeps. For tab
    // 2, a `kept` of binary 0101 shifted right by 2 leaves 1, so the row passes.
    return ((columns.kept[i] >> tab) & 1u) != 0 && matches_search_row(app.rows.entries()[i].second, query);
}

// Which rows a selection considers: all of them, or only the pinned ones (`only`), or all but those
// (`except`); both lists sorted.
struct Among {
    const std::vector<std::uint32_t>* only = nullptr;
    const std::vector<std::uint32_t>* except = nullptr;
    std::size_t limit = 0;
};

// Calls `consider(i)` for the rows `among` names, or for each of the `rows` when it names none.
template <class Consider>
void for_each_among(const Among& among, std::size_t rows, Consider consider) {
    if (among.only) {
        for (const std::uint32_t i : *among.only) consider(i);
    } else {
        const auto n = static_cast<std::uint32_t>(rows);
        for (std::uint32_t i = 0; i < n; ++i) consider(i);
    }
}

// Selects the first `max_rows` listed rows in display order with a bounded
// heap whose top is the worst row kept so far. The pass reads the packed
// columns, one key per row; the rule, and the search, the costly part of it,
// run only for rows that would enter the heap. Gives the rows' indexes; the
// caller copies only the rows it needs.
// Not-a-number sorts last so that the order stays a strict weak ordering.
template <class K, class KeyAt>
std::vector<std::uint32_t> select_rows(const App& app, std::size_t tab, bool ascending, KeyAt key_at,
                                       std::string_view query, const Among& among) {
    const std::size_t limit = among.limit;
    if (limit == 0) return {};
    const RowColumns& columns = app.rows.columns();
    auto before = [ascending](const Keyed<K>& a, const Keyed<K>& b) {
        if constexpr (std::is_floating_point_v<K>) {
            if (std::isnan(a.key)) return false;
            if (std::isnan(b.key)) return true;
        }
        return ascending ? a.key < b.key : b.key < a.key;
    };
    thread_local std::vector<Keyed<K>> heap;
    heap.clear();
    // The exclusion is looked at only for a row that would enter the heap.
    const auto lists = [&](std::uint32_t i) {
        return tab_lists(app, tab, columns, i, query) &&
               !(among.except && std::binary_search(among.except->begin(), among.except->end(), i));
    };
    // Inlined in the pass over every row: a call per row made a frame at 100,000 symbols half as long
    // again (bench/frame_bench).
    const auto consider = [&](std::uint32_t i) __attribute__((always_inline)) {
        const Keyed<K> candidate{key_at(i), i};
        if (heap.size() < limit) {
            if (lists(i)) {
                heap.push_back(candidate);
                std::push_heap(heap.begin(), heap.end(), before);
            }
        } else if (before(candidate, heap.front()) && lists(i)) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), before);
        }
    };
    for_each_among(among, columns.size(), consider);
    std::sort_heap(heap.begin(), heap.end(), before);
    std::vector<std::uint32_t> out;
    out.reserve(heap.size());
    for (const auto& k : heap) out.push_back(k.index);
    return out;
}

// The rows a scan lists, in its order (its value, absent (NaN) last in either direction, then the
// symbol ascending): the first `limit` of those its bit keeps, in a bounded heap whose top is the
// worst row kept so far. The pass reads one packed column, that of the scan's sort field, and drops
// a row whose value is plainly after the top's with one comparison; the row's bit, its symbol, the
// search and the exclusion are read only for a row that may enter the heap. (Read between frames,
// the columns are not in the cache: each column more a frame would cost a pass over memory.)
std::vector<std::uint32_t> select_scan(const App& app, std::size_t tab, std::string_view query, const Among& among) {
    const std::size_t limit = among.limit;
    if (limit == 0) return {};
    const TabSpec& spec = (*app.rows.tabs())[tab];
    const RowColumns& columns = app.rows.columns();
    const auto& entries = app.rows.entries();
    const bool by_symbol = spec.sort_key == FieldId::Sym;
    const std::vector<double>* values = by_symbol ? nullptr : columns.key_column(spec.sort_key);
    const bool ascending = spec.ascending;
    const auto sym_of = [&](std::uint32_t i) __attribute__((always_inline)) {
        return SymKey{columns.sym_prefix[i], &entries[i].first};
    };
    const auto before = [&](const Keyed<double>& a, const Keyed<double>& b) __attribute__((always_inline)) {
        const double x = a.key, y = b.key;
        if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
        if (!std::isnan(x) && x != y) return ascending ? x < y : y < x;
        if (by_symbol && !ascending) return sym_of(b.index) < sym_of(a.index);
        return sym_of(a.index) < sym_of(b.index);
    };
    const auto key_at = [&](std::uint32_t i) __attribute__((always_inline)) {
        if (values) return (*values)[i];
        if (by_symbol) return 0.0;
        // Columns made without this list: read from the row.
        return number_of(entries[i].second, spec.sort_key).value_or(std::nan(""));
    };
    // A value as a rank, smaller first, absent last: a row of a higher rank than the top's comes after
    // it whatever the symbols, an equal rank needs the whole comparison.
    constexpr double LAST = std::numeric_limits<double>::infinity();
    const auto rank_of = [ascending](double value) __attribute__((always_inline)) {
        return std::isnan(value) ? LAST : ascending ? value : -value;
    };
    const auto lists = [&](std::uint32_t i) __attribute__((always_inline)) {
        return ((columns.kept[i] >> tab) & 1u) != 0 && matches_search_row(entries[i].second, query) &&
               !(among.except && std::binary_search(among.except->begin(), among.except->end(), i));
    };
    thread_local std::vector<Keyed<double>> kept_rows;
    std::vector<Keyed<double>>& heap = kept_rows;
    heap.clear();
    double bar = LAST;  // the top's rank once the heap is full: a row ranked after it cannot enter
    const auto consider = [&](std::uint32_t i) __attribute__((always_inline)) {
        const double value = key_at(i);
        if (rank_of(value) > bar || !lists(i)) return;
        const Keyed<double> candidate{value, i};
        if (heap.size() < limit) {
            heap.push_back(candidate);
            std::push_heap(heap.begin(), heap.end(), before);
        } else if (before(candidate, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = candidate;
            std::push_heap(heap.begin(), heap.end(), before);
        } else {
            return;
        }
        if (heap.size() == limit) bar = rank_of(heap.front().key);
    };
    for_each_among(among, columns.size(), consider);
    std::sort_heap(heap.begin(), heap.end(), before);
    std::vector<std::uint32_t> out;
    out.reserve(heap.size());
    for (const auto& k : heap) out.push_back(k.index);
    return out;
}

// The indexes of the rows a regular tab lists, in its order.
std::vector<std::uint32_t> select_by_key(const App& app, std::size_t tab, std::string_view query, const Among& among) {
    const TabSpec& spec = (*app.rows.tabs())[tab];
    if (spec.ties_by_symbol) return select_scan(app, tab, query, among);
    const RowColumns& c = app.rows.columns();
    const bool asc = spec.ascending;
    switch (spec.sort_key) {
        case FieldId::Vol:
            return select_rows<std::int64_t>(
                app, tab, asc, [&](std::uint32_t i) { return c.vol[i]; }, query, among);
        case FieldId::Chg:
            if (spec.by_abs)
                return select_rows<double>(
                    app, tab, asc, [&](std::uint32_t i) { return std::fabs(c.chg[i]); }, query, among);
            return select_rows<double>(
                app, tab, asc, [&](std::uint32_t i) { return c.chg[i]; }, query, among);
        case FieldId::Gap:
            if (spec.by_abs)
                return select_rows<double>(
                    app, tab, asc, [&](std::uint32_t i) { return std::fabs(c.gap[i]); }, query, among);
            return select_rows<double>(
                app, tab, asc, [&](std::uint32_t i) { return c.gap[i]; }, query, among);
        case FieldId::Tc:
            return select_rows<std::int64_t>(
                app, tab, asc, [&](std::uint32_t i) { return c.tc[i]; }, query, among);
        case FieldId::Hodc:
            return select_rows<std::uint32_t>(
                app, tab, asc, [&](std::uint32_t i) { return c.hodc[i]; }, query, among);
        case FieldId::Vpm:
            return select_rows<std::int64_t>(
                app, tab, asc, [&](std::uint32_t i) { return c.vpm[i]; }, query, among);
        case FieldId::Sym: {
            const auto& entries = app.rows.entries();
            return select_rows<SymKey>(
                app, tab, asc,
                [&](std::uint32_t i) {
                    return SymKey{c.sym_prefix[i], &entries[i].first};
                },
                query, among);
        }
        default: break;  // the other fields are no tab's own order
    }
    return {};
}

}  // namespace

std::string to_upper(std::string_view text) {
    std::string out;
    if (is_ascii(text)) {
        // The ASCII mapping keeps the length, so the result can be sized beforehand.
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), ascii_upper);
    } else {
        icu_upper(text, out);
    }
    return out;
}

// Both overloads use one template, so the two row types are searched by the same rule.
bool matches_search(const SymbolRow& row, std::string_view upper_query) { return matches_search_row(row, upper_query); }
bool matches_search(const AhRow& row, std::string_view upper_query) { return matches_search_row(row, upper_query); }

namespace {

// The positions in ah_rows of the after-hours rows the search keeps, in their order.
std::vector<std::uint32_t> select_ah(const App& app, std::string_view query) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < app.ah_rows.size(); ++i)
        if (matches_search_row(app.ah_rows[i], query)) out.push_back(i);
    return out;
}

bool lists_symbol_rows(const App& app, std::size_t tab) {
    const TabList& tabs = *app.rows.tabs();
    return tab < tabs.size() && tabs[tab].kind == TabKind::Regular;
}

// What the view lists: the positions of its rows (in entries() or ah_rows), in their order.
struct Selection {
    std::vector<std::uint32_t> rows;
    std::size_t pinned = 0;  // the first `pinned` rows are pinned symbols
    // The watchlist view only: each row's position in view.pins; rows[i] is NO_ROW for a symbol the
    // feed does not have.
    std::vector<std::uint32_t> pin_of;
};
constexpr std::uint32_t NO_ROW = UINT32_MAX;

// The pinned rows the feed has, by their position in entries(), sorted.
std::vector<std::uint32_t> pinned_rows(const App& app, const View& view) {
    std::vector<std::uint32_t> out;
    for (const std::string& symbol : view.pins)
        if (const auto i = app.rows.index_of(symbol)) out.push_back(*i);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The watchlist view: every pinned symbol the search keeps, in the order of the list.
Selection select_watchlist(const App& app, const View& view, std::string_view query) {
    Selection out;
    for (std::uint32_t p = 0; p < view.pins.size(); ++p) {
        const std::string& symbol = view.pins[p];
        const auto i = app.rows.index_of(symbol);
        const bool kept = i ? matches_search_row(app.rows.entries()[*i].second, query)
                            : query.empty() || symbol.find(query) != std::string::npos;
        if (!kept) continue;
        out.rows.push_back(i.value_or(NO_ROW));
        out.pin_of.push_back(p);
    }
    out.pinned = out.rows.size();
    return out;
}

// The rows in the sort the user picked, if any: the pinned ones among themselves, then the others. Each
// row's value is read once, before the sort.
void apply_picked_sort(const App& app, const View& view, Selection& selection) {
    const ListSort* sort = picked_sort(view);
    const bool ah = list_shown(view) == ListShown::AfterHours;
    if (sort == nullptr || !sort_field(sort->column, ah)) return;
    struct Keyed {
        SortValue value;
        std::string_view sym;
        std::uint32_t row;
        std::uint32_t pin;
    };
    const std::optional<FieldId> field = ah ? std::nullopt : field_by_key(sort->column);
    std::vector<Keyed> keyed;
    keyed.reserve(selection.rows.size());
    for (std::size_t p = 0; p < selection.rows.size(); ++p) {
        const std::uint32_t i = selection.rows[p];
        const std::uint32_t pin = selection.pin_of.empty() ? 0 : selection.pin_of[p];
        if (ah) {
            keyed.push_back({sort_value(app.ah_rows[i], sort->column), app.ah_rows[i].sym, i, pin});
        } else if (i == NO_ROW) {
            // A pinned symbol the feed has no row for has only its symbol.
            const std::string_view sym = view.pins[pin];
            keyed.push_back({sort->column == "sym" ? SortValue{std::nullopt, sym} : SortValue{}, sym, i, pin});
        } else {
            const RowEntry& entry = app.rows.entries()[i];
            keyed.push_back({sort_value(entry.second, *field), entry.first, i, pin});
        }
    }
    const bool ascending = sort->ascending;
    const auto before = [ascending](const Keyed& a, const Keyed& b) {
        return sorts_before(a.value, a.sym, b.value, b.sym, ascending);
    };
    // Stable: only after-hours rows can share a symbol, and they then keep the feed's order.
    const auto split = keyed.begin() + static_cast<std::ptrdiff_t>(selection.pinned);
    std::stable_sort(keyed.begin(), split, before);
    std::stable_sort(split, keyed.end(), before);
    for (std::size_t p = 0; p < keyed.size(); ++p) {
        selection.rows[p] = keyed[p].row;
        if (!selection.pin_of.empty()) selection.pin_of[p] = keyed[p].pin;
    }
}

Selection select_listed(const App& app, const View& view) {
    const std::string query = to_upper(view.search_query);
    Selection out;
    switch (list_shown(view)) {
        case ListShown::Watchlist: return select_watchlist(app, view, query);
        case ListShown::AfterHours: out.rows = select_ah(app, query); return out;
        case ListShown::Regular: break;
    }
    const TabList& tabs = *app.rows.tabs();
    if (view.tab >= tabs.size() || tabs[view.tab].kind != TabKind::Regular) return out;
    const std::size_t max_rows = tabs[view.tab].max_rows.value_or(app.max_rows);
    if (view.pins.empty()) {
        out.rows = select_by_key(app, view.tab, query, {nullptr, nullptr, max_rows});
        return out;
    }
    // The pinned rows the tab lists, in its order, then the others; the pinned ones are never cut by
    // max_rows.
    const std::vector<std::uint32_t> pinned = pinned_rows(app, view);
    out.rows = select_by_key(app, view.tab, query, {&pinned, nullptr, pinned.size()});
    out.pinned = out.rows.size();
    const std::size_t room = max_rows > out.pinned ? max_rows - out.pinned : 0;
    for (const std::uint32_t i : select_by_key(app, view.tab, query, {nullptr, &pinned, room})) out.rows.push_back(i);
    return out;
}

// What the view lists, in the order it shows: the list's own selection, then the picked sort.
Selection select_tab(const App& app, const View& view) {
    Selection out = select_listed(app, view);
    apply_picked_sort(app, view, out);
    return out;
}

}  // namespace

std::vector<SymbolRow> App::get_rows(const View& view) const {
    if (list_shown(view) == ListShown::AfterHours) return {};
    if (list_shown(view) == ListShown::Regular && !lists_symbol_rows(*this, view.tab)) return {};
    const Selection selection = select_tab(*this, view);
    std::vector<SymbolRow> out;
    for (std::size_t p = 0; p < selection.rows.size(); ++p) {
        const std::uint32_t i = selection.rows[p];
        if (i != NO_ROW) {
            out.push_back(rows.entries()[i].second);
        } else {
            out.emplace_back();
            out.back().sym = view.pins[selection.pin_of[p]];
        }
    }
    return out;
}

std::vector<AhRow> App::get_ah_rows(const View& view) const {
    Selection selection;
    selection.rows = select_ah(*this, to_upper(view.search_query));
    if (list_shown(view) == ListShown::AfterHours) apply_picked_sort(*this, view, selection);
    std::vector<AhRow> out;
    for (const std::uint32_t i : selection.rows) out.push_back(ah_rows[i]);
    return out;
}

std::size_t App::total_rows(const View& view) const {
    const ListShown shown = list_shown(view);
    if (shown == ListShown::Watchlist || !view.pins.empty()) return select_tab(*this, view).rows.size();
    const std::string query = to_upper(view.search_query);
    if (shown == ListShown::AfterHours) return select_ah(*this, query).size();
    if (!lists_symbol_rows(*this, view.tab)) return 0;
    const RowColumns& columns = rows.columns();
    std::size_t kept = columns.kept_count[view.tab];
    if (!query.empty()) {
        kept = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) kept += tab_lists(*this, view.tab, columns, i, query);
    }
    return std::min(kept, (*rows.tabs())[view.tab].max_rows.value_or(max_rows));
}

std::optional<PriceLine> App::price_line(std::string_view symbol, double* seconds_now) const {
    const auto index = rows.index_of(symbol);
    if (!index) return std::nullopt;
    return lines.read(*index < line_of.size() ? line_of[*index] : PriceLines::NO_LINE, seconds_now);
}

std::optional<std::size_t> TabPage::cursor_row() const {
    // An index above the first row shown is refused here, before the unsigned subtraction could
    // wrap.
    if (!cursor || count == 0 || cursor->index < first) return std::nullopt;
    const std::size_t row = cursor->index - first;
    // read_page fills only one of the two vectors, so the larger size is the number of rows shown.
    // With `first` 20 and 10 rows shown, index 23 gives row 3 and index 30 gives none.
    return row < std::max(rows.size(), ah_rows.size()) ? std::optional<std::size_t>(row) : std::nullopt;
}

TabPage read_page(const App& app, const View& view, std::size_t shown) {
    const Selection selection = select_tab(app, view);
    const std::vector<std::uint32_t>& listed = selection.rows;
    const ListShown shown_list = list_shown(view);
    const bool ah = shown_list == ListShown::AfterHours;
    const bool watchlist = shown_list == ListShown::Watchlist;
    const auto symbol_at = [&](std::size_t position) -> const std::string& {
        const std::uint32_t i = listed[position];
        if (watchlist) return view.pins[selection.pin_of[position]];
        return ah ? app.ah_rows[i].sym : app.rows.entries()[i].first;
    };
    TabPage page;
    page.count = listed.size();
    page.pinned = selection.pinned;
    page.watchlist = watchlist;
    if (!watchlist && view.tab < app.rows.tabs()->size()) page.columns = (*app.rows.tabs())[view.tab].columns;
    page.scroll = view.scroll;
    page.cursor = view.cursor;
    if (page.cursor && page.count > 0) {
        RowCursor& cursor = *page.cursor;
        std::optional<std::size_t> at;
        if (!cursor.moved) {
            if (ah || watchlist) {
                for (std::size_t p = 0; p < listed.size() && !at; ++p)
                    if (symbol_at(p) == cursor.symbol) at = p;
            } else if (const auto entry = app.rows.index_of(cursor.symbol)) {
                // One lookup, then a scan of indices: no symbol text is compared row by row.
                const auto found = std::find(listed.begin(), listed.end(), *entry);
                if (found != listed.end()) at = static_cast<std::size_t>(found - listed.begin());
            }
        }
        // The detail pane stays on its symbol when the symbol leaves the list (unpinned in the
        // watchlist view, say): a second p pins it again, never the row that came into its place.
        const bool kept_by_pane = !at && !cursor.moved && pane_over_list(view) && !cursor.symbol.empty();
        cursor.gap =
            kept_by_pane ? std::optional(std::min(cursor.gap.value_or(cursor.index), page.count)) : std::nullopt;
        cursor.index = at.value_or(std::min(cursor.index, page.count - 1));
        if (!kept_by_pane) cursor.symbol = symbol_at(cursor.index);
        cursor.moved = false;
        // The scroll follows the cursor: its row is never above the first row shown nor below the last.
        const std::size_t first = first_shown(page.scroll, page.count);
        if (cursor.index < first)
            page.scroll = cursor.index;
        else if (shown > 0 && cursor.index >= first + shown)
            page.scroll = cursor.index - shown + 1;
    }
    page.first = first_shown(page.scroll, page.count);
    const std::size_t end = std::min(page.count, page.first + shown);
    for (std::size_t p = page.first; p < end; ++p) {
        if (ah) {
            page.ah_rows.push_back(app.ah_rows[listed[p]]);
        } else if (listed[p] != NO_ROW) {
            page.rows.push_back(app.rows.entries()[listed[p]].second);
            if (watchlist) page.no_data.push_back(false);
        } else {
            page.rows.emplace_back();
            page.rows.back().sym = symbol_at(p);
            page.no_data.push_back(true);
        }
    }
    return page;
}

}  // namespace tw
