/*
 * Fits decorated windows onto the screen and beside other rectangles, by arithmetic alone and
 * without any state. Positions are those of the client area; the decoration is added only to test
 * against the screen and the avoided rectangles. A placement is clamped first, and only if it then
 * covers something are the spots around the avoided rectangles clamped, tested and compared by
 * distance.
 */
#include "desktop/placement.h"

#include <algorithm>
#include <cstdlib>

namespace pmdesktop {

namespace {

constexpr int gap = 8; // between a placed window and what it keeps clear of

bool clear_of(const Rect& client, const Decoration& deco, const std::vector<Rect>& avoid)
{
    const Rect outer = deco.around(client);
    return std::none_of(avoid.begin(), avoid.end(), [&](const Rect& a) { return outer.intersects(a); });
}

long distance(const Rect& a, const Rect& b)
{
    return std::labs(a.x - b.x) + std::labs(a.y - b.y);
}

} // namespace

Rect clamp_onto(Rect want, const Rect& screen, const Decoration& deco)
{
    const Rect outer = deco.around(want);
    if (outer.right() > screen.right()) {
        want.x -= outer.right() - screen.right();
    }
    if (outer.bottom() > screen.bottom()) {
        want.y -= outer.bottom() - screen.bottom();
    }
    // Left and top last: the title bar must stay reachable even for an oversized window.
    want.x = std::max(want.x, screen.x + deco.left);
    want.y = std::max(want.y, screen.y + deco.top);
    return want;
}

Rect place_clear_of(Rect want, const Rect& screen, const Decoration& deco, const std::vector<Rect>& avoid)
{
    want = clamp_onto(want, screen, deco);
    if (clear_of(want, deco, avoid)) {
        return want;
    }
    std::vector<Rect> candidates;
    for (const Rect& a : avoid) {
        Rect below = want, above = want, left = want, right = want;
        // With an avoided rectangle ending at y = 150 and a title bar of 20, the client starts at
        // 178 and its frame at 158.
        below.y = a.bottom() + gap + deco.top;
        above.y = a.y - gap - deco.bottom - want.h;
        left.x = a.x - gap - deco.right - want.w;
        right.x = a.right() + gap + deco.left;
        for (const Rect& c : {below, above, left, right}) {
            candidates.push_back(clamp_onto(c, screen, deco));
        }
    }
    const Rect* best = nullptr;
    for (const Rect& c : candidates) {
        // Clamping may have pushed a candidate back over a rectangle, so it is tested again. On
        // equal distance the earlier one stays.
        if (clear_of(c, deco, avoid) && (!best || distance(c, want) < distance(*best, want))) {
            best = &c;
        }
    }
    return best ? *best : want;
}

} // namespace pmdesktop
