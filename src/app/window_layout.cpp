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

int scale_px(int px, int dpi) { return static_cast<int>((static_cast<long long>(px) * dpi + 48) / 96); }

std::vector<StackItem> sidebar_stack(const std::vector<SidebarItem>& items, int dpi,
                                     const std::function<int(const SidebarItem&)>& label_line) {
    std::vector<StackItem> stack;
    stack.reserve(items.size());
    for (const SidebarItem& item : items) {
        const int height =
            item.kind == SidebarItem::Kind::Label ? label_line(item) + scale_px(2, dpi) : scale_px(kButtonHeight, dpi);
        stack.push_back({height, scale_px(item.pad_above, dpi), scale_px(item.pad_below, dpi)});
    }
    return stack;
}

int min_stack_height(const std::vector<StackItem>& items) {
    // With no room to spare every space is at its least, and the content then
    // fits exactly in its own height.
    return stack_sidebar(items, 0).content_height;
}

Size min_client_size(const std::vector<StackItem>& sidebar, int dpi) {
    const int margin = scale_px(kConsoleMargin, dpi);
    const int width = scale_px(kSidebarWidth, dpi) + margin + scale_px(kConsoleMinWidth, dpi) + margin;
    const int console_height = margin + scale_px(kConsoleMinHeight, dpi) + margin;
    return {width, std::max(min_stack_height(sidebar), console_height)};
}

Size min_window_size(const std::vector<StackItem>& sidebar, int dpi, Size frame, const Box& work) {
    const Size client = min_client_size(sidebar, dpi);
    return min_track_size({client.width + frame.width, client.height + frame.height}, work);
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
