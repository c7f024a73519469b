// The keyboard's Tab order through the window: the sidebar's buttons from top
// to bottom, then the console, round again at either end; and where the
// keyboard focus is when the window opens.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kolvari {

// The stop that Tab (or Shift+Tab, `backwards`) moves to from `current`,
// passing over stops that cannot take the focus now (disabled ones). With no
// current stop the first Tab goes to the first stop and Shift+Tab to the last.
// nullopt when no stop can take the focus.
std::optional<std::size_t> next_tab_stop(const std::vector<bool>& can_focus, std::optional<std::size_t> current,
                                         bool backwards);

// The stop that has the keyboard focus when the window opens: the first that
// can take it. The sidebar's buttons come first and "1. START HERE: SCAN" is
// the first of them, so Enter (or Space) starts a scan straight away.
// nullopt when no stop can take the focus.
std::optional<std::size_t> start_tab_stop(const std::vector<bool>& can_focus);

}  // namespace kolvari
