// The beep on a real desktop: the X bell at the asked pitch and length, and the display's own
// bell settings back as they were afterwards.
#include "desktop_fixture.h"

namespace desktop_test {
namespace {

using Beep = DesktopTest;

TEST_F(Beep, RingsTheBellAtTheAskedPitchAndLengthAndRestoresTheSettings)
{
    Display* d = display();
    BellWatch watch(d);
    ASSERT_TRUE(watch.ok()) << "the display reports no bells";
    // The user's own settings, which the program must leave alone.
    XKeyboardControl own{};
    own.bell_pitch = 440;
    own.bell_duration = 90;
    XChangeKeyboardControl(d, KBBellPitch | KBBellDuration, &own);
    XSync(d, False);

    auto app = start_app("beep");
    ASSERT_TRUE(app->wait_line("beeped"));
    EXPECT_EQ(app->wait_exit(), 0);

    const auto rings = watch.rings(10s);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].pitch, 1000);
    EXPECT_EQ(rings[0].duration, 200);
    XKeyboardState now{};
    XGetKeyboardControl(d, &now);
    EXPECT_EQ(now.bell_pitch, 440u);
    EXPECT_EQ(now.bell_duration, 90u);
}

} // namespace
} // namespace desktop_test
