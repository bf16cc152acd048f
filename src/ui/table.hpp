#pragma once
// The table box: its border, the tab bar, the rows table with the row cursor, and the footer.

#include <string_view>
#include "model/app.hpp"
#include "model/view.hpp"
#include "model/views.hpp"

#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "ui/alerts_view.hpp"
#include "ui/bindings.hpp"
#include "ui/layout.hpp"

namespace tw {

// The table box of the layout: its border, then, when there is room, the tab bar, the rows and the footer.
// `alerts`, when given and the view asks for it, is drawn in the rows' place, and the help over both when
// it covers the table box; a `notice` stands in the footer's key help, which names the keys of `bindings`.
void render_table(const FrameLayout& layout, const View& view, const TabPage& page, term::Buffer& frame,
                  const AlertsShown* alerts = nullptr, std::string_view notice = {}, Bindings bindings = BINDINGS);
// The same from App, for a caller that holds the lock, for a box drawn at `area`.
void render_table(const App& app, const View& view, term::Buffer& frame, term::Rect area);

}  // namespace tw
