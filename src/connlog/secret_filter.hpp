#pragma once
// The one rule for keeping the API key out of every file the program writes
// (the connection log, the line written at quitting, the recording): a server
// may echo the key back in any case, percent-encoded, JSON-escaped or cut
// short, and each of those forms becomes "***".

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The fewest leading characters of a key that count as the key wherever they
// stand (a server that cut its echo short); a shorter key counts only whole.
inline constexpr std::size_t SECRET_PREFIX = 8;
// The fewest leading characters that count as the key when they end the text
// (a text cut in the middle of its echo).
inline constexpr std::size_t SECRET_TAIL = 4;

class SecretFilter {
public:
    SecretFilter() = default;
    // Empty secrets are left out.
    explicit SecretFilter(std::span<const std::string> secrets);

    bool empty() const { return secrets_.empty(); }

    // `text` with every form of every secret replaced by "***": `text` itself when nothing is hidden
    // (no copy), else a view of `scratch`, which then holds the result.
    std::string_view hide(std::string_view text, std::string& scratch) const;
    std::string hide(std::string_view text) const;

    // One character of a secret: its bytes (or one byte of a secret that is not UTF-8) and its code.
    struct Unit {
        std::string bytes;
        std::optional<char32_t> code;
    };

private:
    struct Secret {
        std::vector<Unit> units;
        // The bytes that can begin a form of the first character.
        std::array<bool, 256> starts{};
        bool plain_first = false;
        std::array<bool, 256> seconds{};  // with plain_first: the bytes that can begin the second
    };
    std::vector<Secret> secrets_;
};

}  // namespace tw
