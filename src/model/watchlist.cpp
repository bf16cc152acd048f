/*
 * Keeps a view's pinned symbols in the order they were pinned, and turns a list of symbols into
 * text and back, leaving out faulty and repeated ones on reading.
 */
#include "model/watchlist.hpp"

#include <algorithm>
#include <set>

#include "base/lines.hpp"
#include "model/view.hpp"

namespace tw {

bool is_pinned(const View& view, std::string_view symbol) {
    return std::find(view.pins.begin(), view.pins.end(), symbol) != view.pins.end();
}

// Returns whether the symbol is pinned afterwards; unpinning and pinning again moves it to the
// end.
bool toggle_pin(View& view, const std::string& symbol) {
    const auto at = std::find(view.pins.begin(), view.pins.end(), symbol);
    if (at != view.pins.end()) {
        view.pins.erase(at);
        return false;
    }
    view.pins.push_back(symbol);
    return true;
}

WatchlistRead read_watchlist(std::string_view text) {
    WatchlistRead out;
    std::set<std::string_view> seen;  // views of `text`
    for_each_line(text, [&](std::size_t number, std::string_view symbol) {
        // Tested before the symbol itself: once 10000 are kept, the next line, even a repeat, adds
        // this one note and ends the reading. Faulty lines and repeats do not count towards the
        // limit.
        if (out.symbols.size() == PINS_LIMIT) {
            out.skipped.push_back("line " + std::to_string(number) + " and after: more than " +
                                  std::to_string(PINS_LIMIT) + " symbols");
            return false;
        }
        if (const std::string fault = pin_fault(symbol); !fault.empty())
            out.skipped.push_back("line " + std::to_string(number) + ": " + fault);
        else if (seen.insert(symbol).second)
            out.symbols.emplace_back(symbol);
        return true;
    });
    return out;
}

std::string watchlist_text(const std::vector<std::string>& symbols) {
    std::string out;
    for (const std::string& s : symbols) out += s + '\n';
    return out;
}

}  // namespace tw
