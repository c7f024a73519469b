// The theme's colours (app/button_look.h) as GDI takes them.
#pragma once

#include <windows.h>

#include "app/button_look.h"

namespace kolvari {

inline COLORREF colour(Rgb c) { return RGB(c.r, c.g, c.b); }

}  // namespace kolvari
