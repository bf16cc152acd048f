#pragma once
// The key tests drive the loop's own road: each event goes to dispatch with the test's App and View,
// on a screen whose table shows `page` rows, the App read under a lock of the test's.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "../support/app_view.hpp"
#include "app/events.hpp"
#include "ui/layout.hpp"

namespace tw::testing {

// 120 columns, and the rows for the summary box, the table box's border, tab bar, blank row, header
// and footer, then `page` table rows.
inline term::Size screen_with_page(std::size_t page, const View& view = {}) {
    const term::Size size{120, static_cast<std::uint16_t>(page + 12)};
    EXPECT_EQ(page_size(layout_frame(term::Rect{0, 0, size.width, size.height}, view)), page);
    return size;
}

inline Reaction send(AppView& app, const term::Event& event, std::size_t page = 5, bool alerts_view = true,
                     const AlertsShown* alerts = nullptr) {
    std::mutex lock;
    const EventContext context{screen_with_page(page, app.view()), alerts_view, alerts};
    return dispatch(event, app.view(), app.feed(), lock, context);
}

// True when the event quits.
inline bool press(AppView& app, const term::Event& event, std::size_t page = 5) { return send(app, event, page).quit; }

}  // namespace tw::testing
