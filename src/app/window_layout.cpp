#include "app/window_layout.h"

#include <algorithm>

namespace kolvari {

namespace {

// One side of a box placed on one axis: its start moved into [lo, hi) as far
// as its length allows, the length cut to the range when it is longer.
void fit_axis(int& start, int& end, int lo, int hi) {
    const int length = std::min(end - start, hi - lo);
    start = std::clamp(start, lo, hi - length);
    end = start + length;
}

}  // namespace

Box fit_into(const Box& wanted, const Box& work) {
    Box out = wanted;
    fit_axis(out.left, out.right, work.left, work.right);
    fit_axis(out.top, out.bottom, work.top, work.bottom);
    return out;
}

Size min_track_size(Size wanted, const Box& work) {
    return {std::min(wanted.width, work.width()), std::min(wanted.height, work.height())};
}

SidebarStack stack_sidebar(const std::vector<StackItem>& items, int available) {
    int widgets = 0, spacing = 0;
    for (const StackItem& item : items) {
        widgets += item.height;
        spacing += item.pad_above + item.pad_below;
    }
    // Each space is scaled by room / spacing, rounded down, so that the sum
    // never exceeds the room; never below half of what was asked.
    const int room = std::max(available - widgets, (spacing + 1) / 2);
    auto space = [&](int pad) { return widgets + spacing <= available || spacing == 0 ? pad : pad * room / spacing; };

    SidebarStack stack;
    int y = 0;
    for (const StackItem& item : items) {
        y += space(item.pad_above);
        stack.tops.push_back(y);
        y += item.height + space(item.pad_below);
    }
    stack.content_height = y;
    return stack;
}

int clamp_scroll(int position, int page, int content) { return std::clamp(position, 0, std::max(0, content - page)); }

int scroll_to_show(int position, int page, int content, int top, int bottom) {
    if (bottom - top > page || top < position) return clamp_scroll(top, page, content);
    if (bottom > position + page) return clamp_scroll(bottom - page, page, content);
    return clamp_scroll(position, page, content);
}

}  // namespace kolvari
