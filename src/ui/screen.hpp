#pragma once
// The whole screen in one include: the frame and its layout, and the parts it draws (summary box,
// tab bar, rows table, footer, detail pane, alerts view), each declared in the header named for it.

#include "ui/alerts_view.hpp"
#include "ui/detail.hpp"
#include "ui/footer.hpp"
#include "ui/frame.hpp"
#include "ui/layout.hpp"
#include "ui/palette.hpp"
#include "ui/summary.hpp"
#include "ui/tab_bar.hpp"
#include "ui/table.hpp"
