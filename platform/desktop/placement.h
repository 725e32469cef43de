// Screen geometry of the desktop backend, free of any toolkit so that it can be tested alone.
// Rectangles here are X11 screen pixels: origin at the upper-left corner, y downwards.
#pragma once

#include <vector>

namespace pmdesktop {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;

    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool intersects(const Rect& o) const
    {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
};

// Room the window manager adds around a decorated window's client area.
struct Decoration {
    int top = 0, left = 0, right = 0, bottom = 0;

    Rect around(const Rect& client) const
    {
        return {client.x - left, client.y - top, client.w + left + right, client.h + top + bottom};
    }
};

// The stand-in counts y upwards from the lower-left corner of the screen; X11 downwards from the
// upper-left one. The same formula converts both ways.
inline int flip_y(int y, int height, int screen_height)
{
    return screen_height - y - height;
}

// Moves the client rectangle `want` (decorated by `deco`) onto the screen, with its title bar
// reachable when the window is taller than the screen.
Rect clamp_onto(Rect want, const Rect& screen, const Decoration& deco);

// Where a decorated window of the size of `want` goes so that it covers none of `avoid`: `want`
// itself when it is clear, else the nearest place beside one of them that is on the screen and
// clear of all; `want` (clamped) when no such place exists.
Rect place_clear_of(Rect want, const Rect& screen, const Decoration& deco, const std::vector<Rect>& avoid);

} // namespace pmdesktop
