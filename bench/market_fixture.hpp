/*
 * Builds one feed message as JSON text, with a row for each of n made-up symbols. A row's symbol,
 * name and sector come from its index, and its prices and volumes from a generator seeded by the
 * caller, so messages of another type or seed still name the same symbols.
 */
#pragma once
// A deterministic synthetic market as feed message text, for benchmarks.

#include <cstdint>
#include <random>
#include <string>

namespace tw::bench {

inline std::string market_message(const char* type, std::size_t n, std::uint32_t seed = 42) {
    static const char* sectors[] = {
        "Technology",  "Healthcare", "Financial Services", "Energy",          "Consumer Cyclical",
        "Industrials", "Utilities",  "Real Estate",        "Basic Materials", "Communication Services"};
    static const char* words[] = {"Alpha",  "Nova",   "Global", "Pacific", "Quantum", "Atlas",
                                  "Summit", "Harbor", "Straße", "Café",    "River",   "Pioneer"};
    // The same seed repeats the same text only under one standard library, since the standard
    // leaves the distributions' algorithms open.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> price(0.5, 400.0), pct(-15.0, 15.0), rvol(0.1, 8.0);
    std::uniform_int_distribution<std::int64_t> vol(1000, 80'000'000);
    std::uniform_int_distribution<int> small(0, 9);
    std::string out = std::string(R"({"type":")") + type + R"(","symbols":[)";
    char buf[64];
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        std::string sym;
        std::size_t k = i;
        // Base-26 digits, lowest first: index 0 gives "A", 25 gives "Z", 26 gives "AB". No two
        // indexes share a symbol, so n rows stay n distinct keys.
        do {
            sym.push_back(static_cast<char>('A' + k % 26));
            k /= 26;
        } while (k);
        const double last = price(rng);
        const std::int64_t v = vol(rng);
        out +=
            R"({"sym":")" + sym + R"(","name":")" + words[i % 12] + " " + words[(i / 12) % 12] + R"( Holdings Inc",)";
        std::snprintf(buf, sizeof buf, R"("last":%.2f,)", last);
        out += buf;
        if (small(rng) != 0) {
            std::snprintf(buf, sizeof buf, R"("chg":%.3f,)", pct(rng));
            out += buf;
        }
        out += R"("vol":)" + std::to_string(v) + ',';
        std::snprintf(buf, sizeof buf, R"("rvol":%.2f,)", rvol(rng));
        out += buf;
        out += R"("float":)" + std::to_string(v * 7) + ',';
        std::snprintf(buf, sizeof buf, R"("gap":%.2f,"hod":%.2f,)", pct(rng), last * 1.03);
        out += buf;
        out += R"("hodc":)" + std::to_string(small(rng) < 3 ? small(rng) : 0) + ',';
        // With the ranges above this takes about 40 characters; anything past the 64 bytes of buf
        // would be cut off and break the JSON.
        std::snprintf(buf, sizeof buf, R"("dvol":%.1f,"mcap":%.0f,)", last * static_cast<double>(v), last * 1e7);
        out += buf;
        out += R"("sector":")" + std::string(sectors[i % 10]) + R"(","tc":)" + std::to_string(v / 100) + R"(,"vpm":)" +
               std::to_string(v / 390) + "}";
    }
    return out + "]}";
}

}  // namespace tw::bench
