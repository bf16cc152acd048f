#include <cstring>
#include <string>

#include <simdjson.h>

#include "model/records.hpp"

namespace tw {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

bool read_text(element e, std::string& out) {
    std::string_view sv;
    if (e.get_string().get(sv) != simdjson::SUCCESS) return false;
    out.assign(sv);
    return true;
}

bool read_opt_text(element e, std::optional<std::string>& out) {
    if (e.is_null()) {
        out.reset();
        return true;
    }
    std::string_view sv;
    if (e.get_string().get(sv) != simdjson::SUCCESS) return false;
    out.emplace(sv);
    return true;
}

// Any JSON number; integer literals become the nearest double.
bool read_number(element e, double& out) {
    switch (e.type()) {
        case element_type::DOUBLE:
            out = e.get_double().value_unsafe();
            return true;
        case element_type::INT64:
            out = static_cast<double>(e.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = static_cast<double>(e.get_uint64().value_unsafe());
            return true;
        default:
            return false;
    }
}

bool read_opt_number(element e, std::optional<double>& out) {
    if (e.is_null()) {
        out.reset();
        return true;
    }
    double v;
    if (!read_number(e, v)) return false;
    out = v;
    return true;
}

// Only integer literals within the signed 64-bit range; simdjson keeps
// literals with a fraction or exponent as DOUBLE and ones above INT64_MAX as UINT64.
bool read_i64(element e, std::int64_t& out) {
    if (e.type() != element_type::INT64) return false;
    out = e.get_int64().value_unsafe();
    return true;
}

bool read_opt_i64(element e, std::optional<std::int64_t>& out) {
    if (e.is_null()) {
        out.reset();
        return true;
    }
    std::int64_t v;
    if (!read_i64(e, v)) return false;
    out = v;
    return true;
}

bool read_u32(element e, std::uint32_t& out) {
    std::int64_t v;
    if (!read_i64(e, v) || v < 0 || v > 0xFFFFFFFFll) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

enum SymField { S_SYM, S_NAME, S_LAST, S_CHG, S_VOL, S_RVOL, S_FLOAT, S_GAP, S_HOD, S_HODC, S_DVOL, S_MCAP, S_SECTOR, S_TC, S_VPM };
constexpr std::uint32_t bit(int f) { return 1u << f; }
constexpr std::uint32_t SYM_REQUIRED = bit(S_SYM) | bit(S_LAST) | bit(S_VOL) | bit(S_HOD) | bit(S_HODC) | bit(S_DVOL) | bit(S_TC) | bit(S_VPM);

int symbol_field(std::string_view k) {
    switch (k.size()) {
        case 2:
            if (k == "tc") return S_TC;
            break;
        case 3:
            if (k == "sym") return S_SYM;
            if (k == "chg") return S_CHG;
            if (k == "vol") return S_VOL;
            if (k == "gap") return S_GAP;
            if (k == "hod") return S_HOD;
            if (k == "vpm") return S_VPM;
            break;
        case 4:
            if (k == "name") return S_NAME;
            if (k == "last") return S_LAST;
            if (k == "rvol") return S_RVOL;
            if (k == "hodc") return S_HODC;
            if (k == "dvol") return S_DVOL;
            if (k == "mcap") return S_MCAP;
            break;
        case 5:
            if (k == "float") return S_FLOAT;
            break;
        case 6:
            if (k == "sector") return S_SECTOR;
            break;
    }
    return -1;
}

bool read_symbol_field(int f, element v, SymbolRow& row) {
    switch (f) {
        case S_SYM: return read_text(v, row.sym);
        case S_NAME: return read_opt_text(v, row.name);
        case S_LAST: return read_number(v, row.last);
        case S_CHG: return read_opt_number(v, row.chg);
        case S_VOL: return read_i64(v, row.vol);
        case S_RVOL: return read_opt_number(v, row.rvol);
        case S_FLOAT: return read_opt_i64(v, row.float_shares);
        case S_GAP: return read_opt_number(v, row.gap);
        case S_HOD: return read_number(v, row.hod);
        case S_HODC: return read_u32(v, row.hodc);
        case S_DVOL: return read_number(v, row.dvol);
        case S_MCAP: return read_opt_number(v, row.mcap);
        case S_SECTOR: return read_opt_text(v, row.sector);
        case S_TC: return read_i64(v, row.tc);
        case S_VPM: return read_i64(v, row.vpm);
    }
    return false;
}

enum AhField { A_SYM, A_NAME, A_LAST, A_PREV, A_CHG, A_VOL, A_DVOL };
constexpr std::uint32_t AH_REQUIRED = bit(A_SYM) | bit(A_LAST) | bit(A_PREV) | bit(A_CHG) | bit(A_VOL) | bit(A_DVOL);

int ah_field(std::string_view k) {
    if (k == "sym") return A_SYM;
    if (k == "name") return A_NAME;
    if (k == "last") return A_LAST;
    if (k == "prev") return A_PREV;
    if (k == "chg") return A_CHG;
    if (k == "vol") return A_VOL;
    if (k == "dvol") return A_DVOL;
    return -1;
}

bool read_ah_field(int f, element v, AhRow& row) {
    switch (f) {
        case A_SYM: return read_text(v, row.sym);
        case A_NAME: return read_opt_text(v, row.name);
        case A_LAST: return read_number(v, row.last);
        case A_PREV: return read_number(v, row.prev);
        case A_CHG: return read_number(v, row.chg);
        case A_VOL: return read_i64(v, row.vol);
        case A_DVOL: return read_number(v, row.dvol);
    }
    return false;
}

// Reads one JSON object as a record: a declared key twice makes it invalid,
// undeclared keys are skipped with their values, required fields must be seen.
template <class Row, class FieldOf, class ReadField>
bool read_record(element e, Row& row, FieldOf field_of, ReadField read_field, std::uint32_t required) {
    object obj;
    if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
    std::uint32_t seen = 0;
    for (auto field : obj) {
        const int f = field_of(field.key);
        if (f < 0) continue;
        if (seen & bit(f)) return false;
        seen |= bit(f);
        if (!read_field(f, field.value, row)) return false;
    }
    return (seen & required) == required;
}

bool read_symbol_row(element e, SymbolRow& row) { return read_record(e, row, symbol_field, read_symbol_field, SYM_REQUIRED); }
bool read_ah_row(element e, AhRow& row) { return read_record(e, row, ah_field, read_ah_field, AH_REQUIRED); }

template <class Row, class ReadRow>
bool read_rows(simdjson::dom::array arr, std::vector<Row>& out, ReadRow read_row) {
    out.resize(arr.size());
    std::size_t i = 0;
    for (element e : arr) {
        if (!read_row(e, out[i++])) return false;
    }
    return true;
}

std::optional<WsMessage> read_document(element root) {
    object obj;
    if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;

    std::string_view type;
    int type_count = 0;
    int symbols_count = 0;
    element symbols;
    for (auto field : obj) {
        if (field.key == "type") {
            if (++type_count > 1) return std::nullopt;
            if (field.value.get_string().get(type) != simdjson::SUCCESS) return std::nullopt;
        } else if (field.key == "symbols") {
            ++symbols_count;
            symbols = field.value;
        }
    }
    if (type_count != 1) return std::nullopt;
    if (type == "ping") return WsMessage{Ping{}};

    const bool regular = type == "snapshot" || type == "update";
    if (!regular && type != "afterhours") return std::nullopt;
    if (symbols_count != 1) return std::nullopt;
    simdjson::dom::array arr;
    if (symbols.get_array().get(arr) != simdjson::SUCCESS) return std::nullopt;

    if (type == "snapshot") {
        Snapshot m;
        if (!read_rows(arr, m.symbols, read_symbol_row)) return std::nullopt;
        return WsMessage{std::move(m)};
    }
    if (type == "update") {
        Update m;
        if (!read_rows(arr, m.symbols, read_symbol_row)) return std::nullopt;
        return WsMessage{std::move(m)};
    }
    AfterHoursGainers m;
    if (!read_rows(arr, m.symbols, read_ah_row)) return std::nullopt;
    return WsMessage{std::move(m)};
}

bool digits_exceed(std::string_view digits, std::string_view limit) {
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

// simdjson fails a whole document on an integer literal outside
// [INT64_MIN, UINT64_MAX]. Such a literal is still a valid number for a
// number field, so it is re-read as a double by giving it a fraction; an
// integer field rejects it either way.
std::optional<std::string> widen_big_integers(std::string_view text) {
    std::string out;
    bool changed = false;
    bool in_string = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    out.reserve(n + 16);
    while (i < n) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\' && i + 1 < n) {
                out.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            const bool negative = c == '-';
            if (negative) ++i;
            const std::size_t digits_start = i;
            while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
            const std::string_view digits = text.substr(digits_start, i - digits_start);
            out.append(text.substr(start, i - start));
            const bool integer = i >= n || (text[i] != '.' && text[i] != 'e' && text[i] != 'E');
            if (integer && !digits.empty() &&
                digits_exceed(digits, negative ? "9223372036854775808" : "18446744073709551615")) {
                out.append(".0");
                changed = true;
            }
            continue;
        }
        out.push_back(c);
        ++i;
    }
    if (!changed) return std::nullopt;
    return out;
}

simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

std::optional<WsMessage> read_ws_message(std::string_view text, std::string* drop_reason) {
    auto& parser = thread_parser();
    std::optional<WsMessage> message;
    element root;
    const auto error = parser.parse(text.data(), text.size(), true).get(root);
    if (error == simdjson::SUCCESS) {
        message = read_document(root);
    } else if (error == simdjson::NUMBER_ERROR) {
        if (const auto widened = widen_big_integers(text)) {
            if (parser.parse(widened->data(), widened->size(), true).get(root) == simdjson::SUCCESS) {
                message = read_document(root);
            }
        }
    }
    // The parser keeps its buffers for the next message; after a rare huge
    // one, give that memory back instead of holding it for good.
    constexpr std::size_t keep_capacity = 16u << 20;
    if (parser.capacity() > keep_capacity) parser = simdjson::dom::parser{};
    if (!message && drop_reason) {
        *drop_reason = error == simdjson::SUCCESS || error == simdjson::NUMBER_ERROR
                           ? "not a feed message"
                           : std::string("not JSON: ") + simdjson::error_message(error);
    }
    return message;
}

}  // namespace tw
