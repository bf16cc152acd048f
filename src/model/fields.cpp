#include "model/fields.hpp"

namespace tw {

namespace {

template <class T>
FieldValue opt(const std::optional<T>& x) {
    if (!x) return std::monostate{};
    return FieldValue(*x);
}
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
    return std::monostate{};
}

// Without the variant: the filters call it for every row stored.
std::optional<double> number_of(const SymbolRow& r, FieldId id) {
    switch (id) {
        case FieldId::Sym:
        case FieldId::Name:
        case FieldId::Sector: return std::nullopt;
        case FieldId::Last: return r.last;
        case FieldId::Chg: return r.chg;
        case FieldId::Gap: return r.gap;
        case FieldId::Vol: return static_cast<double>(r.vol);
        case FieldId::Rvol: return r.rvol;
        case FieldId::Dvol: return r.dvol;
        case FieldId::Tc: return static_cast<double>(r.tc);
        case FieldId::Vpm: return static_cast<double>(r.vpm);
        case FieldId::Hod: return r.hod;
        case FieldId::Hodc: return r.hodc;
        case FieldId::Float:
            if (!r.float_shares) return std::nullopt;
            return static_cast<double>(*r.float_shares);
        case FieldId::Mcap: return r.mcap;
    }
    return std::nullopt;
}

std::optional<std::string_view> text_of(const SymbolRow& row, FieldId id) {
    const FieldValue v = value_of(row, id);
    if (const auto* t = std::get_if<std::string_view>(&v)) return *t;
    return std::nullopt;
}

}  // namespace tw
