// The stand-in's frame on a real desktop: place, look, double clicks, the window manager's close.
#include <csignal>

#include "desktop_fixture.h"

namespace desktop_test {
namespace {

using NotifierWindow = DesktopTest;

bool is(const std::string& line, const std::string& prefix)
{
    return line.rfind(prefix, 0) == 0;
}

TEST_F(NotifierWindow, SitsBorderlessInTheTopRightCornerAndIsListedInTheTaskbar)
{
    auto app = start_app("window");
    const unsigned long id = notifier();
    const auto g = wm_geometry(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, XSession::width - 110);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->w, 110);
    EXPECT_EQ(g->h, 42);
    EXPECT_EQ(g->title, "Yotra 3.5, 27.3.97");
    // No title bar, no border: the window manager's frame adds nothing.
    EXPECT_TRUE(eventually([&] { return window_property(id, "_NET_FRAME_EXTENTS") == "0, 0, 0, 0"; }))
        << window_property(id, "_NET_FRAME_EXTENTS");
    // FLTK keeps borderless windows out of the taskbar; this one belongs there.
    EXPECT_TRUE(eventually([&] {
        return window_property(id, "_NET_WM_STATE").find("SKIP_TASKBAR") == std::string::npos;
    })) << window_property(id, "_NET_WM_STATE");
}

TEST_F(NotifierWindow, IsPlacedByItsLowerLeftCorner)
{
    struct Case {
        std::string x, y; // the stand-in's position: from the lower-left corner, y up
        int screen_x, screen_y;
    };
    const Case cases[] = {
        {"0", "0", 0, XSession::height - 42},
        {"100", "200", 100, XSession::height - 200 - 42},
    };
    for (const Case& c : cases) {
        auto app = start_app("window", {c.x, c.y});
        const auto g = wm_geometry(notifier());
        ASSERT_TRUE(g);
        EXPECT_EQ(g->x, c.screen_x) << c.x << "," << c.y;
        EXPECT_EQ(g->y, c.screen_y) << c.x << "," << c.y;
        ASSERT_TRUE(wm_close(notifier()));
        EXPECT_EQ(app->wait_exit(), 0);
    }
}

TEST_F(NotifierWindow, ShowsThePaintedRasterTheRightWayUp)
{
    auto app = start_app("window");
    const unsigned long id = notifier();
    ASSERT_TRUE(app->wait_line("paint"));
    // The program paints red along its bottom rows and blue along its top rows (its y is up).
    Image img;
    EXPECT_TRUE(eventually([&] {
        img = grab(display(), id);
        return img.width == 110 && img.height == 42 && img.at(50, 41) == 0xFF0000;
    })) << std::hex
        << (img.width ? img.at(50, 41) : 0);
    ASSERT_EQ(img.width, 110);
    for (int x : {0, 55, 109}) {
        EXPECT_EQ(img.at(x, 0), 0x0000FFu) << x;  // top
        EXPECT_EQ(img.at(x, 41), 0xFF0000u) << x; // bottom
        EXPECT_EQ(img.at(x, 20), 0xFFFFFFu) << x; // erased to the window colour
    }
}

TEST_F(NotifierWindow, DoubleClicksReachTheWindowProcedure)
{
    struct Case {
        int clicks;
        std::size_t double_clicks;
    };
    // A third click does not make a second double click; a fourth does.
    const Case cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}};
    for (const Case& c : cases) {
        auto app = start_app("window");
        const unsigned long id = notifier();
        ASSERT_TRUE(click(id, 55, 21, c.clicks));
        // The window manager's close comes after the clicks: when it has arrived, all have.
        ASSERT_TRUE(wm_close(id));
        EXPECT_EQ(app->wait_exit(), 0);
        EXPECT_EQ(app->count([](const std::string& l) { return l == "dblclick"; }), c.double_clicks)
            << c.clicks << " clicks";
    }
}

TEST_F(NotifierWindow, TheWindowManagersCloseEndsTheProgramWithStatusZero)
{
    auto app = start_app("window");
    const unsigned long id = notifier();
    ASSERT_TRUE(wm_close(id));
    EXPECT_TRUE(app->wait_line("close"));
    EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
    EXPECT_TRUE(app->wait_line("end"));
    EXPECT_TRUE(window_gone(id));
}

TEST_F(NotifierWindow, EscapeDoesNotCloseIt)
{
    auto app = start_app("window");
    const unsigned long id = notifier();
    ASSERT_TRUE(activate(id));
    ASSERT_TRUE(press_keys({"Escape"}));
    // A double click after the key: once it has arrived, the key has been handled.
    ASSERT_TRUE(click(id, 55, 21, 2));
    ASSERT_TRUE(app->wait_line("dblclick"));
    EXPECT_EQ(app->count([](const std::string& l) { return is(l, "close"); }), 0u);
    EXPECT_TRUE(app->running());
}

// The window thread waits for the X connection, its wake and its next timer at once: with no
// timer due, an invalidation from another thread alone must end the wait and repaint.
TEST_F(NotifierWindow, AnotherThreadsInvalidationWakesTheWindowThread)
{
    auto app = start_app("wake");
    ASSERT_TRUE(app->wait_line("paint"));
    for (int round = 1; round <= 3; ++round) {
        const std::size_t from = app->lines().size();
        ASSERT_EQ(kill(app->pid(), SIGUSR1), 0);
        const auto invalidated = app->wait_line("invalidate", 10s, from);
        ASSERT_TRUE(invalidated) << "round " << round;
        EXPECT_TRUE(app->wait_line("paint", 10s, *invalidated)) << "round " << round;
    }
    ASSERT_TRUE(wm_close(notifier()));
    EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
}

} // namespace
} // namespace desktop_test
