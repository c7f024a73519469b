#include "app/button_look.h"

#include <cmath>

namespace kolvari {

Rgb mix(Rgb a, Rgb b, double t) {
    auto one = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (static_cast<double>(y) - x) * t));
    };
    return Rgb{one(a.r, b.r), one(a.g, b.g), one(a.b, b.b)};
}

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{0xff, 0xff, 0xff};

Rgb hover_of(const Fill& fill) {
    switch (fill.kind) {
        case Fill::Kind::Theme: return theme::kButtonHover;
        case Fill::Kind::Colour: return mix(fill.colour, kBlack, 0.3);
        case Fill::Kind::Transparent: break;
    }
    return mix(theme::kSidebar, kWhite, 0.12);
}

}  // namespace

ButtonLook button_look(const Fill& fill, const ButtonState& state) {
    ButtonLook look;
    if (state.disabled) {
        look.fill = theme::kDisabledFill;
        look.text = theme::kDisabledText;
        look.border = mix(theme::kDisabledFill, kWhite, 0.15);
        return look;
    }
    look.text = theme::kText;
    switch (fill.kind) {
        case Fill::Kind::Theme: look.fill = theme::kButton; break;
        case Fill::Kind::Colour: look.fill = fill.colour; break;
        case Fill::Kind::Transparent: break;  // only hover and press show a fill
    }
    if (state.hover || state.pressed) look.fill = hover_of(fill);
    if (state.pressed) {
        look.fill = mix(*look.fill, kBlack, 0.25);
        look.text_offset = 1;
    }
    if (state.focused) {
        look.focus_ring = true;
        look.border = theme::kFocus;
    }
    return look;
}

}  // namespace kolvari
