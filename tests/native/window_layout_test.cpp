// Where the window goes on the screen, how the sidebar stacks and scrolls, and
// the keyboard's Tab order.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kolvari
