#include "ui/print.hpp"

#include <span>

#include "base/json_string.hpp"
#include "base/number_text.hpp"
#include "model/fields.hpp"
#include "model/views.hpp"
#include "term/buffer.hpp"
#include "term/widgets.hpp"
#include "ui/columns.hpp"

namespace tw {

namespace {

// The shortest text that reads back as the same double.
std::string exact(double x) { return shortest_text(x); }
std::string exact(std::int64_t n) { return std::to_string(n); }

// One field: its key in the feed and its exact value, or nothing where the feed left it out.
struct Field {
    std::string_view key;
    std::optional<std::string> number;  // written bare in JSON
    std::optional<std::string> text;    // written as a string
};

// The feed's keys of a symbol row, in the order of the field table.
std::vector<Field> fields_of(const SymbolRow& r, bool no_data) {
    if (no_data) return {{"sym", std::nullopt, r.sym}};
    std::vector<Field> out;
    out.reserve(FIELDS.size());
    for (const FieldSpec& spec : FIELDS) {
        Field field{spec.key, std::nullopt, std::nullopt};
        const FieldValue value = value_of(r, spec.id);
        if (const auto* t = std::get_if<std::string_view>(&value)) field.text = std::string(*t);
        if (const auto* n = std::get_if<std::int64_t>(&value)) field.number = exact(*n);
        if (const auto* x = std::get_if<double>(&value)) field.number = exact(*x);
        out.push_back(std::move(field));
    }
    return out;
}
constexpr std::array<std::string_view, FIELDS.size()> SYMBOL_KEYS = [] {
    std::array<std::string_view, FIELDS.size()> out{};
    for (std::size_t f = 0; f < FIELDS.size(); ++f) out[f] = FIELDS[f].key;
    return out;
}();

std::vector<Field> fields_of(const AhRow& r) {
    return {
        {"sym", std::nullopt, r.sym},          {"name", std::nullopt, r.name},
        {"last", exact(r.last), std::nullopt}, {"prev", exact(r.prev), std::nullopt},
        {"chg", exact(r.chg), std::nullopt},   {"vol", exact(r.vol), std::nullopt},
        {"dvol", exact(r.dvol), std::nullopt},
    };
}
constexpr std::array<std::string_view, 7> AH_KEYS = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};

// The rows of the page, each made into fields only when it is written: a whole tab of fields at once
// would cost several times the rows.
struct Listing {
    const View& view;
    const TabPage& page;
    bool ah() const { return list_shown(view) == ListShown::AfterHours; }
    std::span<const std::string_view> keys() const {
        if (ah()) return AH_KEYS;
        return SYMBOL_KEYS;
    }
    std::size_t size() const { return ah() ? page.ah_rows.size() : page.rows.size(); }
    std::vector<Field> fields(std::size_t i) const {
        if (ah()) return fields_of(page.ah_rows[i]);
        return fields_of(page.rows[i], i < page.no_data.size() && page.no_data[i]);
    }
};

std::string as_csv(const Listing& listing) {
    std::string out;
    const auto keys = listing.keys();
    for (std::size_t k = 0; k < keys.size(); ++k) out += (k ? "," : "") + std::string(keys[k]);
    out += "\r\n";
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::vector<Field> row = listing.fields(i);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (k) out += ',';
            if (k >= row.size()) continue;  // a pin the feed has no row for: its symbol only
            const Field& f = row[k];
            // Numbers are written by the program from the values it read, never taken from the feed's text.
            if (f.number) out += *f.number;
            if (f.text) out += csv_text(*f.text);
        }
        out += "\r\n";
    }
    return out;
}

std::string as_json(const Listing& listing) {
    std::string out = "[";
    for (std::size_t i = 0; i < listing.size(); ++i) {
        out += i ? ",\n  {" : "\n  {";
        bool first = true;
        for (const Field& f : listing.fields(i)) {
            if (!f.number && !f.text) continue;  // left out by the feed, left out here
            out += (first ? "" : ", ") + json_string(f.key) + ": " + (f.number ? *f.number : json_string(*f.text));
            first = false;
        }
        out += "}";
    }
    out += listing.size() == 0 ? "]\n" : "\n]\n";
    return out;
}

// The table's lines: the same columns and number forms as the screen, control characters replaced as
// the screen replaces them, one line at a time.
template <class Row>
std::string as_text(std::span<const Column<Row>> columns, const std::vector<Row>& rows,
                    const std::vector<bool>& no_data) {
    term::Table table;
    std::uint16_t width = 0;
    for (const auto& c : columns) {
        table.widths.push_back(c.width);
        table.header.cells.push_back({header_cell(c), {}});
        width = static_cast<std::uint16_t>(width + c.width + 1);
    }
    term::Buffer line(term::Rect{0, 0, width, 1});
    const auto write = [&](const term::TableRow& row) {
        line.reset();
        term::Table one = table;
        one.header = row;
        term::draw_table(line, line.area(), one);
        std::string text = line.line_text(0);
        text.erase(text.find_last_not_of(' ') + 1);
        return text + "\n";
    };
    std::string out = write(table.header);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        term::TableRow row;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool missing = i < no_data.size() && no_data[i] && c > 0;
            const CellValue value =
                missing ? CellValue::of_text(c == 1 ? "no data" : "") : columns[c].cell(rows[i]).value;
            row.cells.push_back({fit_cell(columns[c].width, missing ? Align::Left : columns[c].align, value), {}});
        }
        out += write(row);
    }
    return out;
}

}  // namespace

std::optional<View> print_view(std::string_view tab, const std::vector<std::string>& pins) {
    // The one list of what --print takes, which the shell's completion offers too.
    for (const TabWord& w : print_tab_words()) {
        if (to_upper(tab) != to_upper(w.word)) continue;
        View view;
        // A tab prints in its own order: the pins stand first only on the screen.
        if (w.tab) {
            view.tab = *w.tab;
        } else {
            view.list = ListKind::Watchlist;
            view.pins = pins;
        }
        return view;
    }
    return std::nullopt;
}

std::string print_tab_names() {
    std::string out;
    for (const TabSpec& t : TABS) {
        std::string label(t.label);
        label[label.find(':')] = ' ';
        out += label + ", ";
    }
    return out + "watchlist";
}

std::vector<TabWord> print_tab_words() {
    std::vector<TabWord> out;
    for (const TabSpec& t : TABS) {
        const std::string_view label = t.label;
        const std::string key(label.substr(0, label.find(':')));
        const std::string name(label.substr(label.find(':') + 1));
        const std::size_t index = static_cast<std::size_t>(&t - TABS.data());
        out.push_back({key, name, index});
        out.push_back({name, "tab " + key, index});
    }
    out.push_back({"watchlist", "the pinned symbols", std::nullopt});
    return out;
}

std::string print_rows(const App& app, const View& view, PrintFormat format) {
    const TabPage page = read_page(app, view, app.total_rows(view));
    switch (format) {
        case PrintFormat::Csv: return as_csv(Listing{view, page});
        case PrintFormat::Json: return as_json(Listing{view, page});
        case PrintFormat::Text:
            if (list_shown(view) == ListShown::AfterHours) return as_text(ah_columns(), page.ah_rows, {});
            return as_text(regular_columns(), page.rows, page.no_data);
    }
    return {};
}

std::string csv_text(std::string_view text) {
    std::string cell;
    if (!text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        cell += '\'';
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace tw
