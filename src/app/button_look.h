// How a sidebar button is painted in each of its states. The window only
// turns these answers into GDI calls.
#pragma once

#include <optional>

#include "app/sidebar.h"

namespace kolvari {

// The dark theme's colours.
namespace theme {
inline constexpr Rgb kWindow{0x24, 0x24, 0x24};
inline constexpr Rgb kSidebar{0x2b, 0x2b, 0x2b};
inline constexpr Rgb kConsole{0x1d, 0x1e, 0x1e};
inline constexpr Rgb kText{0xdc, 0xe4, 0xee};
inline constexpr Rgb kLabelText{0xdc, 0xe4, 0xee};
inline constexpr Rgb kButton{0x1f, 0x6a, 0xa5};  // the theme's default button fill
inline constexpr Rgb kButtonHover{0x14, 0x48, 0x70};
inline constexpr Rgb kDisabledFill{0x3d, 0x3d, 0x3d};
inline constexpr Rgb kDisabledText{0x8a, 0x8a, 0x8a};
inline constexpr Rgb kFocus{0xff, 0xff, 0xff};
}  // namespace theme

struct ButtonState {
    bool hover = false;
    bool pressed = false;
    bool disabled = false;
    bool focused = false;
};

struct ButtonLook {
    std::optional<Rgb> fill;  // nullopt: nothing painted, the sidebar shows through
    Rgb text;
    std::optional<Rgb> border;  // a 1-pixel outline inside the button
    bool focus_ring = false;    // a dotted ring inside the outline
    int text_offset = 0;        // pressed buttons shift their text down by this many pixels
};

// Mixes `a` towards `b`; t = 0 gives a, t = 1 gives b.
Rgb mix(Rgb a, Rgb b, double t);

// Disabled wins over everything else: a disabled button is flat grey with
// grey text and a faint outline, whatever its own fill, so it cannot pass for
// any live button.
ButtonLook button_look(const Fill& fill, const ButtonState& state);

}  // namespace kolvari
