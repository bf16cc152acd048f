#pragma once
// A keyed hash for tables keyed by text from the server. libstdc++'s
// std::hash for strings has a fixed, public seed, so a server can send keys
// that all land in one bucket and make every insert a walk of the whole
// table; SipHash under a key drawn once per process gives it no such keys.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tw {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash-c-d of `data` under `key`, with message words read little-endian.
template <int C, int D>
std::uint64_t siphash(const HashKey& key, std::string_view data) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key.k0;
    std::uint64_t v1 = 0x646f72616e646f6dull ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key.k0;
    std::uint64_t v3 = 0x7465646279746573ull ^ key.k1;
    const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto load_le = [](const char* p, std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        return w;
    };
    const std::size_t whole = data.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&m, data.data() + i, 8);
        else
            m = load_le(data.data() + i, 8);
        v3 ^= m;
        for (int r = 0; r < C; ++r) round();
        v0 ^= m;
    }
    const std::uint64_t last =
        (static_cast<std::uint64_t>(data.size()) << 56) | load_le(data.data() + whole, data.size() - whole);
    v3 ^= last;
    for (int r = 0; r < C; ++r) round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < D; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The key drawn from the system's random source the first time it is asked for.
const HashKey& process_hash_key();

// SipHash-1-3 under the process key: the hash of every table keyed by outside text.
struct KeyedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return siphash<1, 3>(process_hash_key(), text); }
};

}  // namespace tw
