#include "model/row_columns.hpp"

namespace tw {

std::uint64_t sym_prefix(std::string_view sym) {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        p <<= 8;
        if (i < sym.size()) p |= static_cast<unsigned char>(sym[i]);
    }
    return p;
}

void RowColumns::set(std::size_t index, const SymbolRow& row) {
    const TabList& list = *tabs;
    std::uint64_t bits = 0;
    for (std::size_t t = 0; t < list.size(); ++t)
        if (list[t].kind == TabKind::Regular && tab_keeps(list[t], row)) bits |= std::uint64_t{1} << t;
    if (index == kept.size()) {
        kept.push_back(0);
        vol.push_back(0), tc.push_back(0), vpm.push_back(0);
        chg.push_back(0.0), gap.push_back(0.0);
        hodc.push_back(0);
        sym_prefix.push_back(0);
    }
    for (std::size_t t = 0; t < list.size(); ++t) {
        kept_count[t] -= (kept[index] >> t) & 1u;
        kept_count[t] += (bits >> t) & 1u;
    }
    kept[index] = bits;
    vol[index] = row.vol;
    tc[index] = row.tc;
    vpm[index] = row.vpm;
    chg[index] = row.chg.value_or(0.0);
    gap[index] = row.gap.value_or(0.0);
    hodc[index] = row.hodc;
    sym_prefix[index] = tw::sym_prefix(row.sym);
}

void RowColumns::clear() {
    for (auto* v : {&vol, &tc, &vpm}) v->clear();
    chg.clear(), gap.clear();
    kept.clear();
    hodc.clear();
    sym_prefix.clear();
    kept_count.assign(tabs->size(), 0);
}

}  // namespace tw
