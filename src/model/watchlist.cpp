#include "model/watchlist.hpp"

#include <algorithm>
#include <set>

#include "model/view.hpp"

namespace tw {

bool is_pinned(const View& view, std::string_view symbol) {
    return std::find(view.pins.begin(), view.pins.end(), symbol) != view.pins.end();
}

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
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view symbol = text.substr(start, end - start);
        start = end + 1;
        ++line;
        if (!symbol.empty() && symbol.back() == '\r') symbol.remove_suffix(1);  // written on another system
        if (symbol.empty()) continue;
        if (out.symbols.size() == PINS_LIMIT) {
            out.skipped.push_back("line " + std::to_string(line) + " and after: more than " +
                                  std::to_string(PINS_LIMIT) + " symbols");
            break;
        }
        if (const std::string fault = pin_fault(symbol); !fault.empty()) {
            out.skipped.push_back("line " + std::to_string(line) + ": " + fault);
            continue;
        }
        if (seen.insert(symbol).second) out.symbols.emplace_back(symbol);
    }
    return out;
}

std::string watchlist_text(const std::vector<std::string>& symbols) {
    std::string out;
    for (const std::string& s : symbols) out += s + '\n';
    return out;
}

}  // namespace tw
