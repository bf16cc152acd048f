/*
 * Works on view.over as a stack with its top at the back, so the topmost layer is found from the
 * end and closing one cuts off the tail.
 */
#include "model/view.hpp"

#include <algorithm>
#include <utility>

namespace tw {

std::optional<Over> top(const View& view) {
    if (view.over.empty()) return std::nullopt;
    return view.over.back().kind;
}

bool is_open(const View& view, Over kind) {
    return std::any_of(
        view.over.begin(), view.over.end(), [&](const Layer& l) { return l.kind == kind; });
}

std::optional<Over> covering(const View& view) {
    for (auto it = view.over.rbegin(); it != view.over.rend(); ++it)
        if (it->kind != Over::Search) return it->kind;
    return std::nullopt;
}

bool pane_over_list(const View& view) {
    // The first layer from the top that is not a search decides, so a pane lying under the help
    // gives false.
    for (auto it = view.over.rbegin(); it != view.over.rend(); ++it)
        if (it->kind != Over::Search) return it->kind == Over::Detail && it->symbol.empty();
    return false;
}

void open_layer(View& view, Layer layer) {
    std::erase_if(view.over, [&](const Layer& l) { return l.kind == layer.kind; });
    view.over.push_back(std::move(layer));
}

void close_layer(View& view, Over kind) {
    const auto at = std::find_if(view.over.begin(), view.over.end(), [&](const Layer& l) { return l.kind == kind; });
    // When the kind is not open, at equals end() and the empty range erases nothing.
    view.over.erase(at, view.over.end());
}

}  // namespace tw
