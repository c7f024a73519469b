// Where the window goes on the screen, how small it may be made, how the
// sidebar stacks and scrolls, and the keyboard's Tab order and start.
#include <gtest/gtest.h>

#include "app/sidebar.h"
#include "app/tab_order.h"
#include "app/window_layout.h"

namespace kolvari {

void PrintTo(const Box& b, std::ostream* os) {
    *os << "{" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << "}";
}

namespace {

TEST(FitInto, KeepsTheSizeWhereItFitsAndNeverLeavesTheWorkArea) {
    const Box work{0, 0, 1920, 1040};  // a 1920x1080 screen with a 40-pixel task bar
    const Box offset_work{-1280, 100, 0, 1000};
    const struct {
        const char* what;
        Box wanted, work, expected;
    } cases[] = {
        {"fits where it is", {26, 26, 984, 753}, work, {26, 26, 984, 753}},
        {"runs off the right: slides left", {1500, 0, 2458, 727}, work, {962, 0, 1920, 727}},
        {"runs off the bottom: slides up", {0, 600, 958, 1327}, work, {0, 313, 958, 1040}},
        {"above and left of the area: slides in", {-50, -20, 908, 707}, work, {0, 0, 958, 727}},
        {"taller than the area: cut to its height", {0, 0, 1435, 1088}, work, {0, 0, 1435, 1040}},
        {"larger both ways: the whole area", {40, 40, 1990, 1440}, work, {0, 0, 1920, 1040}},
        {"exactly the area", {0, 0, 1920, 1040}, work, {0, 0, 1920, 1040}},
        {"a monitor left of the primary one", {-1300, 0, -342, 727}, offset_work, {-1280, 100, -322, 827}},
        {"too tall on that monitor", {-1000, 0, -42, 1000}, offset_work, {-1000, 100, -42, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Box got = fit_into(c.wanted, c.work);
        EXPECT_EQ(got, c.expected);
        EXPECT_GE(got.left, c.work.left);
        EXPECT_GE(got.top, c.work.top);
        EXPECT_LE(got.right, c.work.right);
        EXPECT_LE(got.bottom, c.work.bottom);
        EXPECT_EQ(got.width(), std::min(c.wanted.width(), c.work.width()));
        EXPECT_EQ(got.height(), std::min(c.wanted.height(), c.work.height()));
    }
}

TEST(MinTrackSize, NeverMoreThanTheWorkArea) {
    EXPECT_EQ(min_track_size({560, 560}, {0, 0, 1280, 900}), (Size{560, 560}));
    EXPECT_EQ(min_track_size({1120, 1120}, {0, 0, 1280, 900}), (Size{1120, 900}));
    EXPECT_EQ(min_track_size({1120, 1120}, {0, 0, 1920, 1040}), (Size{1120, 1040}));
    EXPECT_EQ(min_track_size({1120, 1120}, {-1024, 0, 0, 768}), (Size{1024, 768}));
}

// The sidebar's shape: a label, a button with its spacing, and two more buttons.
const std::vector<StackItem> kItems = {{30, 20, 0}, {28, 5, 5}, {28, 5, 5}, {28, 5, 5}};
constexpr int kWidgets = 30 + 3 * 28;  // 114
constexpr int kSpacing = 20 + 6 * 5;   // 50

TEST(StackSidebar, AsAskedWhenItFits) {
    for (int available : {kWidgets + kSpacing, 1000}) {
        const SidebarStack s = stack_sidebar(kItems, available);
        EXPECT_EQ(s.tops, (std::vector<int>{20, 55, 93, 131}));
        EXPECT_EQ(s.content_height, kWidgets + kSpacing);
    }
}

TEST(StackSidebar, SpacingShrinksEvenlyThenTheContentRunsPastTheBottom) {
    const struct {
        int available;
        std::vector<int> tops;
        int content;
    } cases[] = {
        // 40 of the 50 pixels of spacing: each space is 4/5 of itself, rounded down.
        {kWidgets + 40, {16, 50, 86, 122}, 154},
        // Half the spacing exactly.
        {kWidgets + 25, {10, 42, 74, 106}, 136},
        // Less room than half: spacing stays at half and the content is taller than the sidebar.
        {kWidgets + 10, {10, 42, 74, 106}, 136},
        {50, {10, 42, 74, 106}, 136},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        const SidebarStack s = stack_sidebar(kItems, c.available);
        EXPECT_EQ(s.tops, c.tops);
        EXPECT_EQ(s.content_height, c.content);
        if (c.available >= kWidgets + kSpacing / 2) {
            EXPECT_LE(s.content_height, c.available);
        }
        for (std::size_t i = 1; i < s.tops.size(); ++i) EXPECT_GE(s.tops[i], s.tops[i - 1] + kItems[i - 1].height);
    }
}

TEST(StackSidebar, NothingToSpaceOrNothingToStack) {
    const SidebarStack tight = stack_sidebar({{10, 0, 0}, {10, 0, 0}}, 5);
    EXPECT_EQ(tight.tops, (std::vector<int>{0, 10}));
    EXPECT_EQ(tight.content_height, 20);
    const SidebarStack empty = stack_sidebar({}, 100);
    EXPECT_TRUE(empty.tops.empty());
    EXPECT_EQ(empty.content_height, 0);
}

TEST(SidebarScroll, StaysInRangeAndMovesOnlyAsFarAsNeeded) {
    // A 300-pixel page over 500 pixels of content.
    const struct {
        const char* what;
        int position, top, bottom, expected;
    } cases[] = {
        {"already in view", 100, 150, 180, 100},
        {"below the page: its bottom comes to the page's bottom", 0, 400, 440, 140},
        {"above the page: its top comes to the page's top", 150, 20, 50, 20},
        {"the last widget: scrolled to the end", 0, 460, 500, 200},
        {"taller than the page: its top", 0, 100, 450, 100},
        {"a position past the end is pulled back", 400, 450, 460, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scroll_to_show(c.position, 300, 500, c.top, c.bottom), c.expected);
    }
    EXPECT_EQ(clamp_scroll(-5, 300, 500), 0);
    EXPECT_EQ(clamp_scroll(250, 300, 500), 200);
    EXPECT_EQ(clamp_scroll(50, 600, 500), 0);  // everything in view: nothing to scroll
}

TEST(TabOrder, RoundBothWaysPassingOverWhatCannotTakeTheFocus) {
    // Five stops: four buttons and the console; the second (a locked scan button) cannot take the focus.
    const std::vector<bool> stops = {true, false, true, true, true};
    using O = std::optional<std::size_t>;
    const struct {
        O current;
        bool backwards;
        O expected;
    } cases[] = {
        {O{}, false, 0u}, {O{}, true, 4u}, {0u, false, 2u}, {2u, false, 3u},
        {4u, false, 0u},  {0u, true, 4u},  {2u, true, 0u},  {1u, false, 2u},  // from the locked one, on to the next
        {1u, true, 0u},   {9u, false, 0u},                                    // a stale index counts as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.current ? static_cast<int>(*c.current) : -1)
                                        << (c.backwards ? " back" : ""));
        EXPECT_EQ(next_tab_stop(stops, c.current, c.backwards), c.expected);
    }

    // Tab from the first stop visits every stop that can take the focus once, then comes round; Shift+Tab the reverse.
    std::vector<std::size_t> forward, backward;
    O at = 0u;
    for (int i = 0; i < 4; ++i) forward.push_back(*(at = next_tab_stop(stops, at, false)));
    at = 0u;
    for (int i = 0; i < 4; ++i) backward.push_back(*(at = next_tab_stop(stops, at, true)));
    EXPECT_EQ(forward, (std::vector<std::size_t>{2, 3, 4, 0}));
    EXPECT_EQ(backward, (std::vector<std::size_t>{4, 3, 2, 0}));

    EXPECT_EQ(next_tab_stop({false, true, false}, 1u, false), O{1u});  // the only stop keeps the focus
    EXPECT_EQ(next_tab_stop({false, false}, O{}, false), O{});
    EXPECT_EQ(next_tab_stop({}, O{}, true), O{});
}

// ---- The smallest window ----

// A font's line as Segoe UI's comes out: a third more than its pixel size.
std::vector<StackItem> table_at(int dpi) {
    return sidebar_stack(sidebar_items(), dpi,
                         [dpi](const SidebarItem& item) { return scale_px(item.font_size * 4 / 3, dpi); });
}

TEST(WindowLayoutScale, RoundsAsTheWindowDoes) {
    // MulDiv(px, dpi, 96), rounded to the nearest with halves away from zero.
    EXPECT_EQ(scale_px(240, 96), 240);
    EXPECT_EQ(scale_px(240, 144), 360);
    EXPECT_EQ(scale_px(5, 144), 8);    // 7.5
    EXPECT_EQ(scale_px(13, 120), 16);  // 16.25
    EXPECT_EQ(scale_px(11, 120), 14);  // 13.75
    EXPECT_EQ(scale_px(0, 192), 0);
}

TEST(WindowLayoutStack, TheTableAsTheSidebarStacksIt) {
    const std::vector<StackItem> at96 = table_at(96);
    ASSERT_EQ(at96.size(), sidebar_items().size());
    // "KOLVARI": a 24-pixel font's 32-pixel line and 2 more, 20 above; the scan button 28 high, 5 above and below.
    EXPECT_EQ(at96[0].height, 34);
    EXPECT_EQ(at96[0].pad_above, 20);
    EXPECT_EQ(at96[3].height, 28);
    EXPECT_EQ(at96[3].pad_above, 5);
    EXPECT_EQ(at96[3].pad_below, 5);
    const std::vector<StackItem> at192 = table_at(192);
    EXPECT_EQ(at192[3].height, 56);
    EXPECT_EQ(at192[0].pad_above, 40);
}

TEST(WindowMinimum, TheSidebarShowsEveryWidgetAndTheConsoleKeepsItsRoomAtEachDpi) {
    const Box roomy{0, 0, 7680, 4320};
    Size previous{};
    for (int dpi : {96, 120, 144, 192}) {
        SCOPED_TRACE(dpi);
        const std::vector<StackItem> items = table_at(dpi);
        const Size client = min_client_size(items, dpi);

        // Every widget without a scroll bar, the spacing shrunk no further than it shrinks...
        const SidebarStack stack = stack_sidebar(items, client.height);
        EXPECT_LE(stack.content_height, client.height);
        EXPECT_EQ(client.height, min_stack_height(items));
        // ...and a pixel less would need one: the minimum is no larger than it must be.
        EXPECT_GT(stack_sidebar(items, client.height - 1).content_height, client.height - 1);

        // The console beside the sidebar, within its margins, at least 320 x 160 (at 96 DPI).
        const int console_width = client.width - scale_px(kSidebarWidth, dpi) - 2 * scale_px(kConsoleMargin, dpi);
        EXPECT_EQ(console_width, scale_px(kConsoleMinWidth, dpi));
        EXPECT_GE(client.height - 2 * scale_px(kConsoleMargin, dpi), scale_px(kConsoleMinHeight, dpi));

        // Smaller than the size the window asks for, so that size stays open to it.
        EXPECT_LT(client.width, scale_px(kWindowWidth, dpi));
        EXPECT_LT(client.height, scale_px(kWindowHeight, dpi));

        // The frame comes on top when the work area has room.
        const Size frame{2 * scale_px(8, dpi), scale_px(31, dpi)};
        EXPECT_EQ(min_window_size(items, dpi, frame, roomy),
                  (Size{client.width + frame.width, client.height + frame.height}));

        // Larger at each DPI than at the one before.
        EXPECT_GT(client.width, previous.width);
        EXPECT_GT(client.height, previous.height);
        previous = client;
    }
    // At 96 DPI: 240 + 20 + 320 + 20 wide; the widgets (5 labels, 10 buttons) with half their spacing.
    const std::vector<StackItem> at96 = table_at(96);
    int widgets = 0, spacing = 0;
    for (const StackItem& item : at96) {
        widgets += item.height;
        spacing += item.pad_above + item.pad_below;
    }
    EXPECT_EQ(min_client_size(at96, 96).width, 600);
    EXPECT_LE(min_client_size(at96, 96).height, widgets + (spacing + 1) / 2);
    EXPECT_GE(min_client_size(at96, 96).height, widgets + spacing / 2 - static_cast<int>(at96.size()));
}

TEST(WindowMinimum, NeverLargerThanTheWorkArea) {
    const Size frame{16, 39};
    const struct {
        const char* what;
        int dpi;
        Box work;
    } cases[] = {
        {"1280x900 at 192 DPI", 192, {0, 0, 1280, 900}},
        {"1024x768 with a task bar at 144 DPI", 144, {0, 0, 1024, 728}},
        {"800x600 at 96 DPI", 96, {0, 0, 800, 600}},
        {"a small monitor left of the primary one", 192, {-800, 0, 0, 600}},
        {"a tiny work area", 96, {0, 0, 320, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<StackItem> items = table_at(c.dpi);
        const Size wanted = min_client_size(items, c.dpi);
        const Size got = min_window_size(items, c.dpi, frame, c.work);
        EXPECT_LE(got.width, c.work.width());
        EXPECT_LE(got.height, c.work.height());
        EXPECT_EQ(got.width, std::min(wanted.width + frame.width, c.work.width()));
        EXPECT_EQ(got.height, std::min(wanted.height + frame.height, c.work.height()));
        EXPECT_GT(got.width, 0);
        EXPECT_GT(got.height, 0);
    }
    // 1280x900 at 192 DPI: the width still fits, the height is the work area's.
    const Size big = min_window_size(table_at(192), 192, frame, {0, 0, 1280, 900});
    EXPECT_LT(big.width, 1280);
    EXPECT_EQ(big.height, 900);
}

TEST(WindowMinimum, WithNothingInTheSidebarTheConsoleDecides) {
    // While the window is being built it has no widgets yet.
    EXPECT_EQ(min_client_size({}, 96), (Size{600, 200}));
    EXPECT_EQ(min_client_size({}, 192), (Size{1200, 400}));
}

// ---- Where the focus starts ----

TEST(TabOrder, TheFocusStartsOnTheScanButton) {
    // The window's stops: the sidebar's buttons from top to bottom, then the console.
    std::vector<std::string> stops;
    for (const SidebarItem& item : sidebar_items())
        if (item.kind == SidebarItem::Kind::Button) stops.push_back(item.text);
    stops.push_back("(console)");
    const std::vector<bool> all(stops.size(), true);
    const std::optional<std::size_t> start = start_tab_stop(all);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(stops[*start], kScanText);

    // From there Tab goes down the sidebar and Shift+Tab round to the console.
    EXPECT_EQ(stops[*next_tab_stop(all, start, false)], "SFC / Scannow");
    EXPECT_EQ(stops[*next_tab_stop(all, start, true)], "(console)");

    // A stop that cannot take the focus is passed over; with none, nowhere.
    std::vector<bool> first_locked = all;
    first_locked[0] = false;
    EXPECT_EQ(start_tab_stop(first_locked), std::optional<std::size_t>{1});
    EXPECT_EQ(start_tab_stop(std::vector<bool>(stops.size(), false)), std::nullopt);
    EXPECT_EQ(start_tab_stop({}), std::nullopt);
}

}  // namespace
}  // namespace kolvari
