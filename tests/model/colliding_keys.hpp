#pragma once
// Keys that all have one and the same std::hash value under libstdc++, whose
// string hash is a MurmurHash2 (64-bit) variant with the fixed seed 0xc70f6907.
// Each key is two 8-byte words: the first is chosen freely, the second undoes
// its effect by inverting the word mixing, so the state after both words, and
// hence the hash of every 16-byte key, is the same.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tw::testing {

inline std::uint64_t murmur_mix(std::uint64_t w) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
    w *= mul;
    w ^= w >> 47;
    return w * mul;
}

inline std::uint64_t murmur_unmix(std::uint64_t w) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
    std::uint64_t inv = mul;  // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i) inv *= 2 - mul * inv;
    w *= inv;
    w ^= w >> 47;  // its own inverse, as 47 >= 32
    return w * inv;
}

// `n` distinct 16-byte keys with one std::hash value. With `printable`, every
// byte is printable ASCII other than '"' and '\', so the keys can stand in
// JSON text as they are; finding those takes a few thousand tries a key.
inline std::vector<std::string> colliding_keys(std::size_t n, bool printable) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
    constexpr std::uint64_t seed = 0xc70f6907ull;
    const std::uint64_t h0 = seed ^ (16 * mul);
    const std::uint64_t target = 0;  // the state after the second word
    auto fits = [&](std::uint64_t w) {
        for (int i = 0; i < 8; ++i) {
            const auto c = static_cast<unsigned char>(w >> (8 * i));
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
        }
        return true;
    };
    std::vector<std::string> keys;
    keys.reserve(n);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t i = 0; keys.size() < n; ++i) {
        std::uint64_t first = 0;
        if (printable) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            for (int b = 0; b < 8; ++b)
                first |= static_cast<std::uint64_t>(0x23 + (state >> (8 * b)) % 0x39) << (8 * b);
        } else {
            first = i + 1;
        }
        const std::uint64_t h1 = (h0 ^ murmur_mix(first)) * mul;
        // (h1 ^ mix(second)) * mul == target
        std::uint64_t inv = mul;
        for (int k = 0; k < 6; ++k) inv *= 2 - mul * inv;
        const std::uint64_t second = murmur_unmix((target * inv) ^ h1);
        if (printable && !fits(second)) continue;
        std::string key(16, '\0');
        std::memcpy(key.data(), &first, 8);
        std::memcpy(key.data() + 8, &second, 8);
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace tw::testing
