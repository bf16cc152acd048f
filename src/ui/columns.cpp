#include "ui/columns.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "model/views.hpp"
#include "ui/align.hpp"
#include "ui/format.hpp"
#include "ui/styles.hpp"

namespace tw {

namespace {

using namespace styles;

const term::Style SYMBOL = of(Role::Symbol);

Cell symbol(const std::string& sym) { return {CellValue::of_text(sym), SYMBOL}; }

Cell absent() { return {CellValue::of_text("-"), GRAY}; }

Cell change(const std::optional<double>& x) {
    if (!x) return absent();
    return {CellValue::change(*x), of(change_role(*x))};
}

const std::array<Column<SymbolRow>, 10> REGULAR = {{
    {"Sym", 7, Align::Left, [](const SymbolRow& r) { return symbol(r.sym); }, "sym"},
    {"Last", 8, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::price(r.last), PLAIN};
     },
     "last"},
    {"Chg%", 8, Align::Right, [](const SymbolRow& r) { return change(r.chg); }, "chg"},
    {"Vol", 8, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::count(r.vol), PLAIN};
     },
     "vol"},
    {"RVol", 7, Align::Right,
     [](const SymbolRow& r) {
         if (!r.rvol) return absent();
         return Cell{CellValue::multiple(*r.rvol), of(*r.rvol >= 2.0 ? Role::StrongRvol : Role::Rvol)};
     },
     "rvol"},
    {"Gap%", 8, Align::Right, [](const SymbolRow& r) { return change(r.gap); }, "gap"},
    {"HOD", 8, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::price(r.hod), PLAIN};
     },
     "hod"},
    {"HOD#", 7, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::highs(r.hodc), r.hodc != 0 ? of(Role::NewHigh) : GRAY};
     },
     "hodc"},
    {"$Vol", 8, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::dollars(r.dvol), PLAIN};
     },
     "dvol"},
    {"VPM", 7, Align::Right,
     [](const SymbolRow& r) {
         return Cell{CellValue::count(r.vpm), PLAIN};
     },
     "vpm"},
}};

const std::array<Column<AhRow>, 6> AFTER_HOURS = {{
    {"Sym", 7, Align::Left, [](const AhRow& r) { return symbol(r.sym); }, "sym"},
    {"Last", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::price(r.last), PLAIN};
     },
     "last"},
    {"Chg%", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::change(r.chg), of(change_role(r.chg))};
     },
     "chg"},
    {"Prev", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::price(r.prev), GRAY};
     },
     "prev"},
    {"Vol", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::count(r.vol), PLAIN};
     },
     "vol"},
    {"$Vol", 8, Align::Right,
     [](const AhRow& r) {
         return Cell{CellValue::dollars(r.dvol), PLAIN};
     },
     "dvol"},
}};

std::string usual_form(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Text: return std::string(v.text);
        case CellValue::Kind::Price: return fmt_price(v.x);
        case CellValue::Kind::Change: return fmt_change(v.x);
        case CellValue::Kind::Count: return fmt_count(v.n);
        case CellValue::Kind::Dollars: return fmt_dollars(v.x);
        case CellValue::Kind::Multiple: return fmt_multiple(v.x);
        case CellValue::Kind::Highs: return std::to_string(v.n);
    }
    return {};
}

// The same value in shorter exact forms, widest first, with the rounding of the usual forms.
std::vector<std::string> shorter_forms(const CellValue& v) {
    std::vector<std::string> out;
    switch (v.kind) {
        case CellValue::Kind::Text: break;
        case CellValue::Kind::Price:
            if (v.x != 0.0)
                for (int decimals = v.x < 1.0 ? 3 : 1; decimals >= 0; --decimals)
                    out.push_back(fmt_fixed(v.x, decimals));
            break;
        case CellValue::Kind::Change: out.push_back((v.x >= 0.0 ? "+" : "") + fmt_fixed(v.x, 0) + "%"); break;
        case CellValue::Kind::Count:
            if (v.n >= 1'000'000'000) out.push_back(fmt_fixed(static_cast<double>(v.n) / 1e9, 1) + "B");
            break;
        case CellValue::Kind::Dollars:
            if (v.x >= 1e12)
                out.push_back("$" + fmt_fixed(v.x / 1e12, 1) + "T");
            else if (v.x >= 1e9)
                out.push_back("$" + fmt_fixed(v.x / 1e9, 1) + "B");
            break;
        case CellValue::Kind::Multiple: out.push_back(fmt_fixed(v.x, 0) + "x"); break;
        case CellValue::Kind::Highs: out.push_back(fmt_count(v.n)); break;
    }
    return out;
}

// The cell text when `field` fits the column: after a blank while there is room for one, alone when
// it is exactly as wide as the column.
std::optional<std::string> placed(std::string_view field, std::uint16_t width, Align align) {
    const std::uint16_t cells = term::display_width(field);
    if (cells < width)
        return " " + (align == Align::Left ? align_left(field, width - 1u) : align_right(field, width - 1u));
    if (cells == width) return std::string(field);
    return std::nullopt;
}

// The text's first cells and "…" in the last cell that fits, so that a cut text is never taken for
// another one.
std::string with_ellipsis(std::string_view text, std::uint16_t width) {
    std::string out;
    unsigned used = 0;
    term::for_each_cluster(text, [&](std::string_view cluster, unsigned cells) {
        if (used + cells + 1 > width) return false;
        out += cluster;
        used += cells;
        return true;
    });
    return out + "…";
}

}  // namespace

std::span<const Column<SymbolRow>> regular_columns() { return REGULAR; }
std::span<const Column<AhRow>> ah_columns() { return AFTER_HOURS; }

std::vector<ListColumn> list_columns(const View& view) {
    std::vector<ListColumn> out;
    const auto add = [&out](const auto& columns) {
        for (const auto& column : columns) out.push_back({column.key, column.width});
    };
    if (view.tab == AH_TAB && !view.watchlist)
        add(AFTER_HOURS);
    else
        add(REGULAR);
    return out;
}

void drop_unshown_sorts(ListSorts& sorts) {
    const auto check = [&sorts](const View& view) {
        const auto found = sorts.find(list_name(view));
        if (found == sorts.end()) return;
        const std::vector<ListColumn> columns = list_columns(view);
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const ListColumn& c) { return c.key == found->second.column; }))
            sorts.erase(found);
    };
    View view;
    for (view.tab = 0; view.tab < TABS.size(); ++view.tab) check(view);
    view.watchlist = true;
    check(view);
}

std::string fit_cell(std::uint16_t width, Align align, const CellValue& value) {
    const std::string usual = usual_form(value);
    if (auto cell = placed(usual, width, align)) return *std::move(cell);
    if (value.kind == CellValue::Kind::Text) return with_ellipsis(usual, width);
    for (const std::string& form : shorter_forms(value))
        if (auto cell = placed(form, width, align)) return *std::move(cell);
    return width == 0 ? std::string() : " " + std::string(width - 1u, '#');
}

}  // namespace tw
