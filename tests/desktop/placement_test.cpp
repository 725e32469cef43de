// Screen geometry of the desktop backend: no X server needed.
#include <gtest/gtest.h>

#include "desktop/dialog_units.h"
#include "desktop/placement.h"

using pmdesktop::Decoration;
using pmdesktop::DialogScale;
using pmdesktop::Rect;

namespace {

const Rect screen{0, 0, 1024, 768};
// The order is top first: the clamp test below expects an upper-left client at x 4, y 28, so 28 is
// the title bar and the 4s are borders.
const Decoration deco{28, 4, 4, 4};
const Rect notifier{914, 0, 110, 42}; // top-right corner

// Only the client is widened by its frame. The rectangles to avoid are compared as they stand, so
// pass them as full outer areas; the notifier has no frame and needs no widening.
bool overlaps_any(const Rect& client, const std::vector<Rect>& avoid)
{
    const Rect outer = deco.around(client);
    for (const Rect& a : avoid) {
        if (outer.intersects(a)) {
            return true;
        }
    }
    return false;
}

bool on_screen(const Rect& client)
{
    // A frame flush with a screen edge still counts as on screen, since the comparisons allow
    // equality.
    const Rect outer = deco.around(client);
    return outer.x >= screen.x && outer.y >= screen.y && outer.right() <= screen.right() &&
           outer.bottom() <= screen.bottom();
}

} // namespace

TEST(Placement, FlipsBetweenLowerLeftAndUpperLeftOrigins)
{
    struct Case {
        int y, height, screen_height, expected;
    };
    // The flip is its own inverse, so each case runs both ways: 600 - 100 - 50 gives 450, and 600
    // - 450 - 50 gives 100 again.
    for (const Case& c : {Case{726, 42, 768, 0}, Case{0, 42, 768, 726}, Case{100, 50, 600, 450}}) {
        EXPECT_EQ(pmdesktop::flip_y(c.y, c.height, c.screen_height), c.expected) << c.y;
        EXPECT_EQ(pmdesktop::flip_y(c.expected, c.height, c.screen_height), c.y)
            << "back from " << c.expected;
    }
}

TEST(Placement, KeepsAPlaceThatIsClear)
{
    // With its frame this covers x 296 to 504 and y 272 to 404, well left of the notifier at x
    // 914, so nothing may move it.
    const Rect want{300, 300, 200, 100};
    const Rect got = pmdesktop::place_clear_of(want, screen, deco, {notifier});
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
}

TEST(Placement, MovesOffTheWindowsToAvoid)
{
    // Wanted places that cover the notifier in the corner, or one in the middle of the screen.
    struct Case {
        Rect want;
        Rect avoid;
    };
    // The first and last cases also start partly off the screen, so moving clear and staying on it
    // are tested together. The third is centred over a centred window.
    const Case cases[] = {
        {{850, 10, 200, 100}, notifier},
        {{900, 0, 124, 60}, notifier},
        {{412, 334, 200, 100}, {457, 363, 110, 42}},
        {{0, 0, 300, 200}, {0, 0, 110, 42}},
    };
    // Only the outcome is checked, not an exact position, so the search order may change as long
    // as the size is kept.
    for (const Case& c : cases) {
        const Rect got = pmdesktop::place_clear_of(c.want, screen, deco, {c.avoid});
        EXPECT_FALSE(overlaps_any(got, {c.avoid})) << c.want.x << "," << c.want.y;
        EXPECT_TRUE(on_screen(got)) << got.x << "," << got.y;
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
    }
}

TEST(Placement, ClampsOntoTheScreenWithTheTitleBarReachable)
{
    struct Case {
        Rect want;
        int x, y;
    };
    const Case cases[] = {
        {{-50, -50, 200, 100}, 4, 28},
        {{1000, 700, 200, 100}, 1024 - 4 - 200, 768 - 4 - 100},
        {{10, 10, 2000, 1000}, 4, 28}, // too large: the top-left corner wins
    };
    for (const Case& c : cases) {
        const Rect got = pmdesktop::clamp_onto(c.want, screen, deco);
        EXPECT_EQ(got.x, c.x) << c.want.x;
        EXPECT_EQ(got.y, c.y) << c.want.y;
    }
}

TEST(DialogUnits, ConvertFromTheLowerLeftWithoutGapsOrOverlaps)
{
    // Four horizontal units make 7 pixels and eight vertical units make 17, so most unit values do
    // not land on a whole pixel.
    const DialogScale scale{7, 17};
    EXPECT_EQ(scale.x(4), 7);
    EXPECT_EQ(scale.y(8), 17);
    const int height = scale.y(80);
    // Two rows 15 units apart, 8 units high, and two controls side by side.
    const Rect upper = scale.control(52, 65, 95, 8, height);
    const Rect lower = scale.control(52, 50, 95, 8, height);
    // The top edge is 65 + 8 = 73 units up. Height is the difference of two converted edges rather
    // than a converted 8, which keeps rounding from opening gaps between neighbours.
    EXPECT_EQ(upper.y, height - scale.y(73));
    EXPECT_EQ(upper.h, scale.y(73) - scale.y(65));
    EXPECT_LT(upper.bottom(), lower.y);
    // 3 + 49 = 52, the left edge of the upper control, so both must round to the same pixel.
    const Rect left = scale.control(3, 65, 49, 8, height);
    EXPECT_EQ(left.right(), upper.x);
    // A control at the bottom edge of the dialog ends at the last pixel row.
    const Rect bottom = scale.control(0, 0, 10, 12, height);
    EXPECT_EQ(bottom.bottom(), height);
}
