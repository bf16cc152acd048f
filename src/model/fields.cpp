/*
 * Reads one field of a symbol row by its id: value_of picks the member and wraps it in a variant,
 * which number_of and text_of narrow to one kind, so the switch over ids exists once.
 */
#include "model/fields.hpp"

namespace tw {

namespace {

template <class T>
FieldValue opt(const std::optional<T>& x) {
    if (!x) return std::monostate{};
    return FieldValue(*x);
}
// Taken by reference because the view returned points into the row's own string; a copy would be
// gone on return.
FieldValue text(const std::optional<std::string>& x) {
    if (!x) return std::monostate{};
    return std::string_view(*x);
}

}  // namespace

FieldValue value_of(const SymbolRow& r, FieldId id) {
    switch (id) {
        case FieldId::Sym: return std::string_view(r.sym);
        case FieldId::Name: return text(r.name);
        case FieldId::Sector: return text(r.sector);
        case FieldId::Last: return r.last;
        case FieldId::Chg: return opt(r.chg);
        case FieldId::Gap: return opt(r.gap);
        case FieldId::Vol: return r.vol;
        case FieldId::Rvol: return opt(r.rvol);
        case FieldId::Dvol: return r.dvol;
        case FieldId::Tc: return r.tc;
        case FieldId::Vpm: return r.vpm;
        case FieldId::Hod: return r.hod;
        case FieldId::Hodc: return static_cast<std::int64_t>(r.hodc);
        case FieldId::Float: return opt(r.float_shares);
        case FieldId::Mcap: return opt(r.mcap);
    }
    // Reached only by an id outside the enumerators.
    return std::monostate{};
}

std::optional<double> number_of(const SymbolRow& row, FieldId id) {
    const FieldValue v = value_of(row, id);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // Exact up to 2^53, rounded beyond it: 9007199254740993 becomes 9007199254740992.
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    return std::nullopt;
}

std::optional<std::string_view> text_of(const SymbolRow& row, FieldId id) {
    const FieldValue v = value_of(row, id);
    if (const auto* t = std::get_if<std::string_view>(&v)) return *t;
    return std::nullopt;
}

}  // namespace tw
