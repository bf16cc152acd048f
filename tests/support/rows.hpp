#pragma once
// Small builders for feed rows and message texts used across the tests.

#include <optional>
#include <string>

#include "model/records.hpp"

namespace tw::testing {

inline SymbolRow row(std::string sym, double last = 10.0) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.hod = last;
    return r;
}

// A minimal valid SymbolRow object with `extra` keys spliced in (", ..." form).
inline std::string symbol_json(const std::string& sym, const std::string& extra = "") {
    return R"({"sym":")" + sym + R"(","last":1.5,"vol":100,"hod":2,"hodc":0,"dvol":150,"tc":3,"vpm":4)" + extra + "}";
}

}  // namespace tw::testing
