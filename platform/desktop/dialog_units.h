// Dialog units: a quarter of the font's average character width across, an eighth of its
// height up, counted from the lower-left corner of the dialog.
#pragma once

#include "desktop/placement.h"

namespace pmdesktop {

struct DialogScale {
    int char_width = 7;
    int char_height = 16;

    int x(int units) const { return (units * char_width + 2) / 4; }
    int y(int units) const { return (units * char_height + 4) / 8; }

    // A control's rectangle in pixels of a client area `client_height` pixels high, y downwards.
    // Edges are converted one by one, so that neighbouring controls neither overlap nor part.
    Rect control(int ux, int uy, int ucx, int ucy, int client_height) const
    {
        const int left = x(ux), right = x(ux + ucx);
        const int bottom = y(uy), top = y(uy + ucy);
        return {left, client_height - top, right - left, top - bottom};
    }
};

} // namespace pmdesktop
