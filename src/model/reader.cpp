// The message reader, on simdjson's On-Demand API: numbers are parsed only
// when their field is read, so a number no 64-bit type can hold fails only
// the field that reads it, and memory stays within a small multiple of the
// message (no document tree; rows are created only as elements validate).
// On-Demand skips what it is not asked for, so every value the message
// holds, read or ignored, is walked and checked here.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include <simdjson.h>

#include "model/fields.hpp"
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
    if (t[i] == '0')
        ++i;
    else
        while (digit(i)) ++i;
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

// What is wrong with a text simdjson rejects, in words of our own: simdjson's messages differ from
// release to release.
const char* json_error_text(simdjson::error_code e) {
    switch (e) {
        case simdjson::EMPTY: return "empty";
        case simdjson::TAPE_ERROR: return "a comma, brace, bracket or key is missing or out of place";
        case simdjson::INCORRECT_TYPE:
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR: return "bad literal";
        case simdjson::NUMBER_ERROR: return "bad number";
        case simdjson::STRING_ERROR: return "bad escape in a string";
        case simdjson::UNESCAPED_CHARS: return "control character in a string";
        case simdjson::UNCLOSED_STRING: return "unclosed string";
        case simdjson::UTF8_ERROR: return "not UTF-8";
        case simdjson::DEPTH_ERROR: return "nested too deep";
        case simdjson::CAPACITY: return "too large";
        case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "unclosed array or object";
        default: return "malformed";
    }
}

enum class Kind { Snapshot, Update, AfterHours, Ping };

class Reader;

// One field of a record kind: its key, whether every row must have it, how its value is read, and
// the length of the shortest text of a valid value.
template <class Row>
struct Field {
    std::string_view key;
    bool required;
    bool (Reader::*read)(od::value&, Row&);
    std::size_t shortest_value;
};

template <class Member>
struct MemberTraits;
template <class Row, class T>
struct MemberTraits<T Row::*> {
    using RowType = Row;
    using ValueType = T;
};

// The length of the shortest text of a valid value: "" for text, one digit for a number (null is longer).
template <class T>
constexpr std::size_t SHORTEST_VALUE = 1;
template <>
constexpr std::size_t SHORTEST_VALUE<std::string> = sizeof(R"("")") - 1;
template <class T>
constexpr std::size_t SHORTEST_VALUE<std::optional<T>> = SHORTEST_VALUE<T>;

enum class Need : bool { Optional, Required };

// One reading of one message; `fault` says why it failed.
class Reader {
public:
    std::string fault;

    bool read(od::document& doc, WsMessage& out, std::size_t text_size);

    template <auto M>
    bool read_member(od::value& v, typename MemberTraits<decltype(M)>::RowType& row) {
        return read_value(v, row.*M);
    }

private:
    std::size_t row_ = 0;
    std::string_view key_;

    bool json_fault(simdjson::error_code e) {
        fault = std::string("not JSON: ") + json_error_text(e);
        return false;
    }
    bool fail(std::string text) {
        fault = std::move(text);
        return false;
    }
    bool field_fault(const char* what) {
        return fail("row " + std::to_string(row_) + ": field '" + std::string(key_) + "' " + what);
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

    // Calls `visit(key, value)` for each member of `obj` in order. `visit` returns false to stop early;
    // the walk then fails only if a fault was recorded.
    template <class Visit>
    bool for_each_member(od::object& obj, Visit visit);
    bool check_value(od::value v, int depth);
    bool find_kind(od::document& doc, Kind& kind);

    bool read_value(od::value& v, std::string& out);
    bool read_value(od::value& v, double& out);
    bool read_value(od::value& v, std::int64_t& out);
    bool read_value(od::value& v, std::uint32_t& out);
    // An optional member: null leaves it empty, anything else is read as a T.
    template <class T>
    bool read_value(od::value& v, std::optional<T>& out) {
        bool null;
        if (auto e = v.is_null().get(null)) return json_fault(e);
        if (null) {
            out.reset();
            return true;
        }
        return read_value(v, out.emplace());
    }

    template <class Row>
    bool read_record(od::value v, Row& row);
    template <class Row>
    bool read_rows(od::value v, std::vector<Row>& out, std::size_t text_size);
};

// The table row for the member `M`: its reader follows from the member's type (text, number,
// 64-bit or 32-bit integer, and std::optional of these for a value that may be null).
template <auto M>
constexpr auto field(std::string_view key, Need need) {
    using Traits = MemberTraits<decltype(M)>;
    using Row = typename Traits::RowType;
    return Field<Row>{key, need == Need::Required, &Reader::template read_member<M>,
                      SHORTEST_VALUE<typename Traits::ValueType>};
}

// The fields of each record kind. A symbol row is read by this table alone: adding a field is its row
// in model/fields.hpp, one line here and its member in records.hpp.
// The symbol row's member of each field of the table: its key and whether it is needed come from
// FIELDS.
template <auto M>
constexpr auto field(FieldId id) {
    const FieldSpec& spec = field_spec(id);
    return field<M>(spec.key, spec.required ? Need::Required : Need::Optional);
}

// In the order servers send the keys, which the key search expects (field_index).
constexpr Field<SymbolRow> SYMBOL_FIELDS[] = {
    field<&SymbolRow::sym>(FieldId::Sym),
    field<&SymbolRow::name>(FieldId::Name),
    field<&SymbolRow::last>(FieldId::Last),
    field<&SymbolRow::chg>(FieldId::Chg),
    field<&SymbolRow::vol>(FieldId::Vol),
    field<&SymbolRow::rvol>(FieldId::Rvol),
    field<&SymbolRow::float_shares>(FieldId::Float),
    field<&SymbolRow::gap>(FieldId::Gap),
    field<&SymbolRow::hod>(FieldId::Hod),
    field<&SymbolRow::hodc>(FieldId::Hodc),
    field<&SymbolRow::dvol>(FieldId::Dvol),
    field<&SymbolRow::mcap>(FieldId::Mcap),
    field<&SymbolRow::sector>(FieldId::Sector),
    field<&SymbolRow::tc>(FieldId::Tc),
    field<&SymbolRow::vpm>(FieldId::Vpm),
};
// One reader for each field of the table.
static_assert([] {
    if (std::size(SYMBOL_FIELDS) != FIELDS.size()) return false;
    for (const FieldSpec& spec : FIELDS) {
        int readers = 0;
        for (const Field<SymbolRow>& f : SYMBOL_FIELDS) readers += f.key == spec.key;
        if (readers != 1) return false;
    }
    return true;
}());

constexpr Field<AhRow> AH_FIELDS[] = {
    field<&AhRow::sym>("sym", Need::Required),   field<&AhRow::name>("name", Need::Optional),
    field<&AhRow::last>("last", Need::Required), field<&AhRow::prev>("prev", Need::Required),
    field<&AhRow::chg>("chg", Need::Required),   field<&AhRow::vol>("vol", Need::Required),
    field<&AhRow::dvol>("dvol", Need::Required),
};

template <class Row>
constexpr std::span<const Field<Row>> FIELDS_OF;
template <>
constexpr std::span<const Field<SymbolRow>> FIELDS_OF<SymbolRow> = SYMBOL_FIELDS;
template <>
constexpr std::span<const Field<AhRow>> FIELDS_OF<AhRow> = AH_FIELDS;

// Fields seen in a record are bits of one word.
using FieldSet = std::uint32_t;
static_assert(std::size(SYMBOL_FIELDS) <= 32 && std::size(AH_FIELDS) <= 32);

template <class Row>
constexpr FieldSet required_fields() {
    FieldSet set = 0;
    for (std::size_t f = 0; f < FIELDS_OF<Row>.size(); ++f)
        if (FIELDS_OF<Row>[f].required) set |= FieldSet{1} << f;
    return set;
}

// The shortest text a valid row can have, with the comma before the next: it bounds how many rows a
// message of a given size can hold.
template <class Row>
constexpr std::size_t shortest_row_text() {
    std::size_t size = sizeof("{},") - 1;
    std::size_t members = 0;
    for (const Field<Row>& f : FIELDS_OF<Row>) {
        if (!f.required) continue;
        size += sizeof(R"("":)") - 1 + f.key.size() + f.shortest_value;
        ++members;
    }
    return size + (members > 0 ? members - 1 : 0);
}
static_assert(shortest_row_text<SymbolRow>() ==
              sizeof(R"({"sym":"","last":0,"vol":0,"hod":0,"hodc":0,"dvol":0,"tc":0,"vpm":0},)") - 1);
static_assert(shortest_row_text<AhRow>() == sizeof(R"({"sym":"","last":0,"prev":0,"chg":0,"vol":0,"dvol":0},)") - 1);

// Keys are a few characters: a loop beats a call to memcmp.
constexpr bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The field named `key`, or -1. Servers send the keys of every row in one order, so the search starts
// after the field found last (`hint`) and usually ends at once.
template <class Row>
int field_index(std::string_view key, std::size_t& hint) {
    constexpr std::span<const Field<Row>> FIELDS = FIELDS_OF<Row>;
    for (std::size_t n = 0; n < FIELDS.size(); ++n) {
        const std::size_t f = hint + n < FIELDS.size() ? hint + n : hint + n - FIELDS.size();
        if (same_key(FIELDS[f].key, key)) {
            hint = f + 1 < FIELDS.size() ? f + 1 : 0;
            return static_cast<int>(f);
        }
    }
    return -1;
}

template <class Visit>
bool Reader::for_each_member(od::object& obj, Visit visit) {
    for (auto result : obj) {
        od::field member;
        std::string_view key;
        if (auto e = std::move(result).get(member)) return json_fault(e);
        if (auto e = member.unescaped_key().get(key)) return json_fault(e);
        if (!visit(key, member.value())) return fault.empty();
    }
    return true;
}

bool Reader::check_value(od::value v, int depth) {
    if (depth > MAX_DEPTH) return fail("not JSON: nested too deep");
    od::json_type type;
    if (auto e = v.type().get(type)) return json_fault(e);
    switch (type) {
        case od::json_type::object: {
            od::object obj;
            if (auto e = v.get_object().get(obj)) return json_fault(e);
            return for_each_member(obj,
                                   [&](std::string_view, od::value member) { return check_value(member, depth + 1); });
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

bool Reader::read_value(od::value& v, std::string& out) {
    std::string_view s;
    if (auto e = v.get_string().get(s))
        return e == simdjson::INCORRECT_TYPE ? field_fault("is not text") : json_fault(e);
    out.assign(s);
    return true;
}

// Any JSON number; integer literals, of any length, become the nearest double.
bool Reader::read_value(od::value& v, double& out) {
    const std::string_view token = trimmed(v.raw_json_token());
    if (token.size() <= SHORT_NUMBER) {
        if (v.get_double().get(out)) return number_fault(v, false);
        return true;
    }
    if (const Token kind = classify_number(token); kind != Token::Integer && kind != Token::Fraction)
        return number_fault(v, false);
    const auto exact = read_json_double(token);
    if (!exact) return field_fault("is out of range");
    out = *exact;
    return true;
}

// Only integer literals within the signed 64-bit range.
bool Reader::read_value(od::value& v, std::int64_t& out) {
    if (classify_number(v.raw_json_token()) != Token::Integer || v.get_int64().get(out)) return number_fault(v, true);
    return true;
}

bool Reader::read_value(od::value& v, std::uint32_t& out) {
    std::int64_t n;
    if (!read_value(v, n)) return false;
    if (n < 0 || n > 0xFFFFFFFFll) return field_fault("is out of range");
    out = static_cast<std::uint32_t>(n);
    return true;
}

// Reads one JSON object as a record: a declared key twice makes it invalid,
// undeclared keys are checked and skipped, required fields must be seen.
template <class Row>
bool Reader::read_record(od::value v, Row& row) {
    constexpr std::span<const Field<Row>> FIELDS = FIELDS_OF<Row>;
    constexpr FieldSet REQUIRED = required_fields<Row>();
    od::object obj;
    if (auto e = v.get_object().get(obj))
        return e == simdjson::INCORRECT_TYPE ? fail("row " + std::to_string(row_) + ": not an object") : json_fault(e);
    FieldSet seen = 0;
    std::size_t hint = 0;
    const bool ok = for_each_member(obj, [&](std::string_view key, od::value value) {
        const int f = field_index<Row>(key, hint);
        if (f < 0) return check_value(value, 3);
        const FieldSet bit = FieldSet{1} << f;
        key_ = FIELDS[f].key;
        if (seen & bit) return field_fault("twice");
        seen |= bit;
        return (this->*FIELDS[f].read)(value, row);
    });
    if (!ok) return false;
    if ((seen & REQUIRED) != REQUIRED) {
        for (std::size_t f = 0; f < FIELDS.size(); ++f) {
            if ((REQUIRED & ~seen) >> f & 1) {
                key_ = FIELDS[f].key;
                return field_fault("is missing");
            }
        }
    }
    return true;
}

// Rows are created only as elements validate. Once one has, the rest are
// reserved, but never more than a message of this size can hold.
template <class Row>
bool Reader::read_rows(od::value v, std::vector<Row>& out, std::size_t text_size) {
    od::array arr;
    if (auto e = v.get_array().get(arr))
        return e == simdjson::INCORRECT_TYPE ? fail("'symbols' is not an array") : json_fault(e);
    std::size_t count = 0;
    if (auto e = arr.count_elements().get(count)) return json_fault(e);
    const std::size_t max_rows = text_size / shortest_row_text<Row>() + 1;
    row_ = 0;
    for (auto result : arr) {
        od::value element;
        if (auto e = result.get(element)) return json_fault(e);
        if (!read_record(element, out.emplace_back())) return false;
        if (++row_ == 1) out.reserve(std::min(count, max_rows));
    }
    return true;
}

// The first "type" decides how "symbols" is read, wherever either stands.
bool Reader::find_kind(od::document& doc, Kind& kind) {
    od::object root;
    if (auto e = doc.get_object().get(root))
        return e == simdjson::INCORRECT_TYPE ? fail("not an object") : json_fault(e);
    bool found = false;
    const bool ok = for_each_member(root, [&](std::string_view key, od::value value) {
        if (key != "type") return true;
        std::string_view type;
        if (auto e = value.get_string().get(type))
            return e == simdjson::INCORRECT_TYPE ? fail("'type' is not text") : json_fault(e);
        if (type == "snapshot")
            kind = Kind::Snapshot;
        else if (type == "update")
            kind = Kind::Update;
        else if (type == "afterhours")
            kind = Kind::AfterHours;
        else if (type == "ping")
            kind = Kind::Ping;
        else
            return fail("unknown type");
        found = true;
        return false;
    });
    if (!ok) return false;
    return found || fail("no 'type'");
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

    od::object root;
    if (auto e = doc.get_object().get(root)) return json_fault(e);
    int types = 0;
    int payloads = 0;
    const bool ok = for_each_member(root, [&](std::string_view key, od::value value) {
        if (key == "type") {
            if (++types > 1) return fail("'type' twice");
        } else if (key == "symbols" && kind != Kind::Ping) {
            if (++payloads > 1) return fail("'symbols' twice");
            return std::visit(
                [&](auto& message) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(message)>, Ping>)
                        return true;
                    else
                        return read_rows(value, message.symbols, text_size);
                },
                out);
        }
        return check_value(value, 1);
    });
    if (!ok) return false;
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
    if (auto e = parser.iterate(data, size, size + simdjson::SIMDJSON_PADDING).get(doc))
        reader.fault = std::string("not JSON: ") + json_error_text(e);
    else if (WsMessage m; reader.read(doc, m, size))
        message = std::move(m);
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
