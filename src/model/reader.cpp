// The message reader, on simdjson's On-Demand API: numbers are parsed only
// when their field is read, so a number no 64-bit type can hold fails only
// the field that reads it, and memory stays within a small multiple of the
// message (no document tree; rows are created only as elements validate).
// On-Demand skips what it is not asked for, so every value the message
// holds, read or ignored, is walked and checked here.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include <simdjson.h>

#include "model/records.hpp"

namespace tw {
namespace {

namespace od = simdjson::ondemand;

// Nesting allowed in ignored values; it also bounds the walk's recursion.
constexpr int MAX_DEPTH = 1024;

// Kinds of number token, by the JSON grammar.
enum class Token { NotNumber, BadNumber, Integer, Fraction };

// A raw token as On-Demand gives it, without the white space that follows it.
std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

// The longest literal left to simdjson's own reader. Longer ones go through std::from_chars:
// simdjson 3.0's get_double wraps the digits of a fraction of more than 19 digits after "0." and
// reports success (0.95000000000000000000 reads as 0.0277).
constexpr std::size_t SHORT_NUMBER = 19;

Token classify_number(std::string_view t) {
    t = trimmed(t);
    std::size_t i = 0;
    const auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    if (i < t.size() && t[i] == '-') ++i;
    if (!digit(i)) return i == 0 && !t.empty() && t[0] != '-' ? Token::NotNumber : Token::BadNumber;
    if (t[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digit(i)) return Token::BadNumber;
        while (digit(i)) ++i;
        fraction = true;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digit(i)) return Token::BadNumber;
        while (digit(i)) ++i;
        fraction = true;
    }
    if (i != t.size()) return Token::BadNumber;
    return fraction ? Token::Fraction : Token::Integer;
}

enum SymField {
    S_SYM,
    S_NAME,
    S_LAST,
    S_CHG,
    S_VOL,
    S_RVOL,
    S_FLOAT,
    S_GAP,
    S_HOD,
    S_HODC,
    S_DVOL,
    S_MCAP,
    S_SECTOR,
    S_TC,
    S_VPM
};
constexpr const char* SYM_KEYS[] = {"sym", "name", "last", "chg",  "vol",    "rvol", "float", "gap",
                                    "hod", "hodc", "dvol", "mcap", "sector", "tc",   "vpm"};
constexpr std::uint32_t bit(int f) { return 1u << f; }
constexpr std::uint32_t SYM_REQUIRED =
    bit(S_SYM) | bit(S_LAST) | bit(S_VOL) | bit(S_HOD) | bit(S_HODC) | bit(S_DVOL) | bit(S_TC) | bit(S_VPM);

enum AhField { A_SYM, A_NAME, A_LAST, A_PREV, A_CHG, A_VOL, A_DVOL };
constexpr const char* AH_KEYS[] = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
constexpr std::uint32_t AH_REQUIRED = bit(A_SYM) | bit(A_LAST) | bit(A_PREV) | bit(A_CHG) | bit(A_VOL) | bit(A_DVOL);

// The shortest texts a valid row can have, with the comma before the next:
// they bound how many rows a message of a given size can hold.
constexpr std::size_t MIN_SYMBOL_ROW_TEXT =
    sizeof(R"({"sym":"","last":0,"vol":0,"hod":0,"hodc":0,"dvol":0,"tc":0,"vpm":0},)") - 1;
constexpr std::size_t MIN_AH_ROW_TEXT = sizeof(R"({"sym":"","last":0,"prev":0,"chg":0,"vol":0,"dvol":0},)") - 1;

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

int ah_field(std::string_view k) {
    for (int f = 0; f < static_cast<int>(std::size(AH_KEYS)); ++f) {
        if (k == AH_KEYS[f]) return f;
    }
    return -1;
}

enum class Kind { Snapshot, Update, AfterHours, Ping };

// One reading of one message; `fault` says why it failed.
class Reader {
public:
    std::string fault;

    bool read(od::document& doc, WsMessage& out, std::size_t text_size);

private:
    std::size_t row_ = 0;
    const char* key_ = "";

    bool json_fault(simdjson::error_code e) {
        fault = std::string("not JSON: ") + simdjson::error_message(e);
        return false;
    }
    bool fail(std::string text) {
        fault = std::move(text);
        return false;
    }
    bool field_fault(const char* what) {
        return fail("row " + std::to_string(row_) + ": field '" + key_ + "' " + what);
    }
    // Why a number field or an integer field did not take the value.
    bool number_fault(od::value& v, bool integer) {
        switch (classify_number(v.raw_json_token())) {
            case Token::NotNumber: return field_fault(integer ? "is not an integer" : "is not a number");
            case Token::BadNumber: return fail("not JSON: bad number");
            case Token::Fraction: return field_fault(integer ? "is not an integer" : "is out of range");
            case Token::Integer: break;
        }
        return field_fault("is out of range");
    }

    bool check_value(od::value v, int depth);
    bool find_kind(od::document& doc, Kind& kind);

    bool read_text(od::value& v, std::string& out);
    bool read_number(od::value& v, double& out);
    bool read_i64(od::value& v, std::int64_t& out);
    // An optional field: null leaves it empty, anything else is read by `read_value`.
    template <class T>
    bool read_optional(od::value& v, std::optional<T>& out, bool (Reader::*read_value)(od::value&, T&)) {
        bool null;
        if (!is_null(v, null)) return false;
        if (null) {
            out.reset();
            return true;
        }
        return (this->*read_value)(v, out.emplace());
    }
    bool read_u32(od::value& v, std::uint32_t& out);
    bool is_null(od::value& v, bool& null);

    bool read_symbol_field(int f, od::value& v, SymbolRow& row);
    bool read_ah_field(int f, od::value& v, AhRow& row);
    template <class Row, class FieldOf, class ReadField>
    bool read_record(od::value v, Row& row, FieldOf field_of, ReadField read_field, const char* const* keys,
                     std::uint32_t required);
    template <class Row, class ReadRow>
    bool read_rows(od::value v, std::vector<Row>& out, std::size_t max_rows, ReadRow read_row);
};

bool Reader::check_value(od::value v, int depth) {
    if (depth > MAX_DEPTH) return fail("not JSON: nested too deep");
    od::json_type type;
    if (auto e = v.type().get(type)) return json_fault(e);
    switch (type) {
        case od::json_type::object: {
            od::object obj;
            if (auto e = v.get_object().get(obj)) return json_fault(e);
            for (auto result : obj) {
                od::field field;
                std::string_view key;
                if (auto e = std::move(result).get(field)) return json_fault(e);
                if (auto e = field.unescaped_key().get(key)) return json_fault(e);
                if (!check_value(field.value(), depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::array: {
            od::array arr;
            if (auto e = v.get_array().get(arr)) return json_fault(e);
            for (auto result : arr) {
                od::value element;
                if (auto e = result.get(element)) return json_fault(e);
                if (!check_value(element, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::string: {
            std::string_view s;
            if (auto e = v.get_string().get(s)) return json_fault(e);
            return true;
        }
        case od::json_type::number:
            // Checked by the grammar only: an ignored number need not fit any type.
            if (classify_number(v.raw_json_token()) == Token::BadNumber) return fail("not JSON: bad number");
            return true;
        case od::json_type::boolean: {
            bool b;
            if (auto e = v.get_bool().get(b)) return json_fault(e);
            return true;
        }
        case od::json_type::null: {
            bool null;
            if (auto e = v.is_null().get(null)) return json_fault(e);
            return null || json_fault(simdjson::INCORRECT_TYPE);
        }
    }
    return json_fault(simdjson::TAPE_ERROR);
}

bool Reader::is_null(od::value& v, bool& null) {
    if (auto e = v.is_null().get(null)) return json_fault(e);
    return true;
}

bool Reader::read_text(od::value& v, std::string& out) {
    std::string_view s;
    if (auto e = v.get_string().get(s))
        return e == simdjson::INCORRECT_TYPE ? field_fault("is not text") : json_fault(e);
    out.assign(s);
    return true;
}

// Any JSON number; integer literals, of any length, become the nearest double.
bool Reader::read_number(od::value& v, double& out) {
    const std::string_view token = trimmed(v.raw_json_token());
    if (token.size() <= SHORT_NUMBER) {
        if (v.get_double().get(out)) return number_fault(v, false);
        return true;
    }
    if (const Token kind = classify_number(token); kind != Token::Integer && kind != Token::Fraction) {
        return number_fault(v, false);
    }
    const auto exact = read_json_double(token);
    if (!exact) return field_fault("is out of range");
    out = *exact;
    return true;
}

// Only integer literals within the signed 64-bit range.
bool Reader::read_i64(od::value& v, std::int64_t& out) {
    if (classify_number(v.raw_json_token()) != Token::Integer || v.get_int64().get(out)) return number_fault(v, true);
    return true;
}

bool Reader::read_u32(od::value& v, std::uint32_t& out) {
    std::int64_t n;
    if (!read_i64(v, n)) return false;
    if (n < 0 || n > 0xFFFFFFFFll) return field_fault("is out of range");
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool Reader::read_symbol_field(int f, od::value& v, SymbolRow& row) {
    switch (f) {
        case S_SYM: return read_text(v, row.sym);
        case S_NAME: return read_optional(v, row.name, &Reader::read_text);
        case S_LAST: return read_number(v, row.last);
        case S_CHG: return read_optional(v, row.chg, &Reader::read_number);
        case S_VOL: return read_i64(v, row.vol);
        case S_RVOL: return read_optional(v, row.rvol, &Reader::read_number);
        case S_FLOAT: return read_optional(v, row.float_shares, &Reader::read_i64);
        case S_GAP: return read_optional(v, row.gap, &Reader::read_number);
        case S_HOD: return read_number(v, row.hod);
        case S_HODC: return read_u32(v, row.hodc);
        case S_DVOL: return read_number(v, row.dvol);
        case S_MCAP: return read_optional(v, row.mcap, &Reader::read_number);
        case S_SECTOR: return read_optional(v, row.sector, &Reader::read_text);
        case S_TC: return read_i64(v, row.tc);
        case S_VPM: return read_i64(v, row.vpm);
    }
    return false;
}

bool Reader::read_ah_field(int f, od::value& v, AhRow& row) {
    switch (f) {
        case A_SYM: return read_text(v, row.sym);
        case A_NAME: return read_optional(v, row.name, &Reader::read_text);
        case A_LAST: return read_number(v, row.last);
        case A_PREV: return read_number(v, row.prev);
        case A_CHG: return read_number(v, row.chg);
        case A_VOL: return read_i64(v, row.vol);
        case A_DVOL: return read_number(v, row.dvol);
    }
    return false;
}

// Reads one JSON object as a record: a declared key twice makes it invalid,
// undeclared keys are checked and skipped, required fields must be seen.
template <class Row, class FieldOf, class ReadField>
bool Reader::read_record(od::value v, Row& row, FieldOf field_of, ReadField read_field, const char* const* keys,
                         std::uint32_t required) {
    od::object obj;
    if (auto e = v.get_object().get(obj)) {
        return e == simdjson::INCORRECT_TYPE ? fail("row " + std::to_string(row_) + ": not an object") : json_fault(e);
    }
    std::uint32_t seen = 0;
    for (auto result : obj) {
        od::field field;
        std::string_view key;
        if (auto e = std::move(result).get(field)) return json_fault(e);
        if (auto e = field.unescaped_key().get(key)) return json_fault(e);
        const int f = field_of(key);
        if (f < 0) {
            if (!check_value(field.value(), 3)) return false;
            continue;
        }
        key_ = keys[f];
        if (seen & bit(f)) return field_fault("twice");
        seen |= bit(f);
        if (!(this->*read_field)(f, field.value(), row)) return false;
    }
    if ((seen & required) != required) {
        for (int f = 0; f < 32; ++f) {
            if ((required & bit(f)) && !(seen & bit(f))) {
                key_ = keys[f];
                return field_fault("is missing");
            }
        }
    }
    return true;
}

// Rows are created only as elements validate. Once one has, the rest are
// reserved, but never more than a message of this size can hold.
template <class Row, class ReadRow>
bool Reader::read_rows(od::value v, std::vector<Row>& out, std::size_t max_rows, ReadRow read_row) {
    od::array arr;
    if (auto e = v.get_array().get(arr)) {
        return e == simdjson::INCORRECT_TYPE ? fail("'symbols' is not an array") : json_fault(e);
    }
    std::size_t count = 0;
    if (auto e = arr.count_elements().get(count)) return json_fault(e);
    row_ = 0;
    for (auto result : arr) {
        od::value element;
        if (auto e = result.get(element)) return json_fault(e);
        if (!read_row(element, out.emplace_back())) return false;
        if (++row_ == 1) out.reserve(std::min(count, max_rows));
    }
    return true;
}

// The first "type" decides how "symbols" is read, wherever either stands.
bool Reader::find_kind(od::document& doc, Kind& kind) {
    od::object root;
    if (auto e = doc.get_object().get(root))
        return e == simdjson::INCORRECT_TYPE ? fail("not an object") : json_fault(e);
    for (auto result : root) {
        od::field field;
        std::string_view key;
        if (auto e = std::move(result).get(field)) return json_fault(e);
        if (auto e = field.unescaped_key().get(key)) return json_fault(e);
        if (key != "type") continue;
        std::string_view type;
        if (auto e = field.value().get_string().get(type)) {
            return e == simdjson::INCORRECT_TYPE ? fail("'type' is not text") : json_fault(e);
        }
        if (type == "snapshot") {
            kind = Kind::Snapshot;
        } else if (type == "update") {
            kind = Kind::Update;
        } else if (type == "afterhours") {
            kind = Kind::AfterHours;
        } else if (type == "ping") {
            kind = Kind::Ping;
        } else {
            return fail("unknown type");
        }
        return true;
    }
    return fail("no 'type'");
}

bool Reader::read(od::document& doc, WsMessage& out, std::size_t text_size) {
    Kind kind = Kind::Ping;
    if (!find_kind(doc, kind)) return false;
    doc.rewind();

    switch (kind) {
        case Kind::Snapshot: out.emplace<Snapshot>(); break;
        case Kind::Update: out.emplace<Update>(); break;
        case Kind::AfterHours: out.emplace<AfterHoursGainers>(); break;
        case Kind::Ping: out.emplace<Ping>(); break;
    }
    auto symbol_row = [this](od::value v, SymbolRow& row) {
        return read_record(v, row, symbol_field, &Reader::read_symbol_field, SYM_KEYS, SYM_REQUIRED);
    };
    auto ah_row = [this](od::value v, AhRow& row) {
        return read_record(v, row, ah_field, &Reader::read_ah_field, AH_KEYS, AH_REQUIRED);
    };

    od::object root;
    if (auto e = doc.get_object().get(root)) return json_fault(e);
    int types = 0;
    int payloads = 0;
    for (auto result : root) {
        od::field field;
        std::string_view key;
        if (auto e = std::move(result).get(field)) return json_fault(e);
        if (auto e = field.unescaped_key().get(key)) return json_fault(e);
        if (key == "type") {
            if (++types > 1) return fail("'type' twice");
        } else if (key == "symbols" && kind != Kind::Ping) {
            if (++payloads > 1) return fail("'symbols' twice");
            od::value v = field.value();
            bool ok = false;
            if (auto* m = std::get_if<Snapshot>(&out)) {
                ok = read_rows(v, m->symbols, text_size / MIN_SYMBOL_ROW_TEXT + 1, symbol_row);
            } else if (auto* u = std::get_if<Update>(&out)) {
                ok = read_rows(v, u->symbols, text_size / MIN_SYMBOL_ROW_TEXT + 1, symbol_row);
            } else {
                ok = read_rows(v, std::get<AfterHoursGainers>(out).symbols, text_size / MIN_AH_ROW_TEXT + 1, ah_row);
            }
            if (!ok) return false;
            continue;
        }
        if (!check_value(field.value(), 1)) return false;
    }
    // Iteration ends at the root's closing brace; anything after it is a second value.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS) return fail("not JSON: text after the message");
    if (kind != Kind::Ping && payloads == 0) return fail("no 'symbols'");
    return true;
}

// Buffers kept for the next message; after a rare huge one, their memory is
// given back instead of held for good.
constexpr std::size_t KEEP_CAPACITY = 16u << 20;

struct ThreadReader {
    od::parser parser;
    std::string padded;  // the text with the zero bytes simdjson may read past its end
};

ThreadReader& thread_reader() {
    thread_local ThreadReader reader;
    return reader;
}

}  // namespace

namespace {

// `data` holds `size` bytes of text followed by at least SIMDJSON_PADDING readable bytes.
std::optional<WsMessage> read_from(od::parser& parser, const char* data, std::size_t size, std::string* drop_reason) {
    std::optional<WsMessage> message;
    Reader reader;
    od::document doc;
    if (auto e = parser.iterate(data, size, size + simdjson::SIMDJSON_PADDING).get(doc)) {
        reader.fault = std::string("not JSON: ") + simdjson::error_message(e);
    } else if (WsMessage m; reader.read(doc, m, size)) {
        message = std::move(m);
    }
    if (parser.capacity() > KEEP_CAPACITY) parser = od::parser{};
    if (!message && drop_reason) *drop_reason = std::move(reader.fault);
    return message;
}

}  // namespace

std::optional<WsMessage> read_ws_message(std::string_view text, std::string* drop_reason) {
    ThreadReader& tr = thread_reader();
    // Reserved first so that the padding never makes the copy grow a second time.
    tr.padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    tr.padded.assign(text);
    tr.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    auto message = read_from(tr.parser, tr.padded.data(), text.size(), drop_reason);
    if (tr.padded.capacity() > KEEP_CAPACITY) std::string().swap(tr.padded);
    return message;
}

std::optional<double> read_json_double(std::string_view literal) {
    double value = 0.0;
    const char* end = literal.data() + literal.size();
    const auto [ptr, ec] = std::from_chars(literal.data(), end, value);
    if (ec == std::errc{} && ptr == end) return value;
    if (ec != std::errc::result_out_of_range || ptr != end) return std::nullopt;
    // Out of range both ways: the decimal exponent of the first significant digit says which.
    const bool negative = literal.front() == '-';
    std::string_view digits = literal.substr(negative ? 1 : 0);
    const std::size_t exp_at = digits.find_first_of("eE");
    long exponent = 0;
    if (exp_at != std::string_view::npos) {
        std::string_view e = digits.substr(exp_at + 1);
        const bool e_negative = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        // A huge exponent only needs its sign and its size.
        for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000L);
        if (e_negative) exponent = -exponent;
        digits = digits.substr(0, exp_at);
    }
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_not_of("0.");
    if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
    // The first significant digit stands at 10^(point - first - 1) before the exponent.
    const long position = first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
    if (position + exponent < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
}

std::optional<WsMessage> read_padded_ws_message(std::string_view text, std::string* drop_reason) {
    static_assert(READ_PADDING >= simdjson::SIMDJSON_PADDING);
    return read_from(thread_reader().parser, text.data(), text.size(), drop_reason);
}

}  // namespace tw
