#pragma once
// The watchlist file: one symbol a line, in the order they were pinned. The reader keeps what it can
// and says which lines it skipped, so that one bad line never costs the user the rest of the list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/pin_text.hpp"

namespace tw {

// How many symbols the list keeps; a longer file is read up to here.
inline constexpr std::size_t PINS_LIMIT = 10000;

struct WatchlistRead {
    std::vector<std::string> symbols;
    std::vector<std::string> skipped;  // "line N: why", one for each line not taken
};

// Reads a watchlist file's text. Empty lines and a symbol seen before are passed over silently.
WatchlistRead read_watchlist(std::string_view text);

// The file's text for `symbols`: each on its own line.
std::string watchlist_text(const std::vector<std::string>& symbols);

}  // namespace tw
