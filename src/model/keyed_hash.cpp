/*
 * Keeps one random key for the whole process, so equal texts hash alike in every table.
 */
#include "model/keyed_hash.hpp"

#include <random>

namespace tw {

const HashKey& process_hash_key() {
    // Threads racing on the first call wait for one initialization and share its key.
    static const HashKey key = [] {
        std::random_device source;  // the kernel's random source
        // Each draw gives 32 bits, so two fill a word.
        const auto word = [&] { return (static_cast<std::uint64_t>(source()) << 32) | source(); };
        HashKey k;
        k.k0 = word();
        k.k1 = word();
        return k;
    }();
    return key;
}

}  // namespace tw
