// The notifier among the other windows of an X desktop (Xvfb with openbox): the name and icon
// that window rules and panels see, its default corner inside the work area that panels leave
// free, and the states that the X resources ask for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/settings_file.h"
#include "loopback.h"
#include "nolp.h"
#include "reference_raster.h"
#include "scenario_server.h"
#include "scenarios.h"
#include "temp_folder.h"
#include "x_screen.h"
#include "x_session_test.h"

// After the fixture: X11's macros must not meet GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace screen {
namespace {

const std::string kClass = "\"yotra\", \"Yotra\"";
const std::string kDialogTitleRegex = "^Yotra 3\\.3, 30\\.7\\.96$";

// 32-bit items of a window property (Xlib hands each over as a long); empty when unset.
std::vector<long> cardinals(Display* d, Window w, const char* name, Atom type)
{
    std::vector<long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        out.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return out;
}

// A panel along one edge of the screen, as a desktop's bar is: a dock window that reserves its
// strip (a strut), so that the window manager leaves it out of the work area.
class Panel {
  public:
    enum class Edge { Top, Right };

    Panel(Display* d, Edge edge, int thickness) : d_(d)
    {
        const int sw = kScreenWidth, sh = kScreenHeight;
        const bool top = edge == Edge::Top;
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), top ? 0 : sw - thickness, 0,
                                      static_cast<unsigned>(top ? sw : thickness),
                                      static_cast<unsigned>(top ? thickness : sh), 0, 0, 0x336699);
        const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each strip.
        long strut[12] = {};
        if (top) {
            strut[2] = thickness;
            strut[9] = sw - 1;
        } else {
            strut[1] = thickness;
            strut[7] = sh - 1;
        }
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(d, window_);
        XSync(d, False);
    }
    ~Panel()
    {
        XDestroyWindow(d_, window_);
        XSync(d_, False);
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

  private:
    Display* d_;
    Window window_;
};

struct Area {
    int x, y, w, h;
};

// Whether the window manager's work area (of the first workspace) is `want`, within a while.
bool work_area_is(Display* d, const Area& want)
{
    return eventually(
        [&] {
            const std::vector<long> a = cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL);
            return a.size() >= 4 && a[0] == want.x && a[1] == want.y && a[2] == want.w && a[3] == want.h;
        },
        10s);
}

class XDesktop : public desktop_test::XSessionTest<> {
  protected:
    void SetUp() override
    {
        XSessionTest::SetUp();
        if (!session_ready()) {
            return;
        }
        // Dialogs open beside the pointer: keep it away from the notifier's corner.
        desktop_test::run({"xdotool", "mousemove", "300", "500"});
    }
    void TearDown() override
    {
        yotra_.reset();
        if (session_ready()) {
            set_resources("");
        }
    }

    // Starts yotra with an account whose server nobody serves (the window shows "Net down"),
    // or with none: the account dialog comes first.
    void start(const std::vector<std::string>& args, bool with_account = true)
    {
        yotra_.reset();
        folder_ = std::make_unique<TempFolder>();
        if (with_account) {
            ASSERT_EQ(write_settings_file((folder_->path() / kSettingsFile).c_str(),
                                          pop3::loopback_address(server_.port()), kUser, kPassword),
                      SettingsWrite::written);
        }
        yotra_ = std::make_unique<YotraOnX>(display(), folder_->path().string(), args);
    }
    unsigned long notifier()
    {
        const auto id = yotra_->wait_notifier();
        EXPECT_TRUE(id) << "the window did not come; the program says: " << yotra_->process().error_output();
        return id.value_or(0);
    }
    // The X resources as xrdb leaves them; "" takes them away.
    void set_resources(const std::string& text)
    {
        const Atom manager = XInternAtom(display(), "RESOURCE_MANAGER", False);
        if (text.empty()) {
            XDeleteProperty(display(), DefaultRootWindow(display()), manager);
        } else {
            XChangeProperty(display(), DefaultRootWindow(display()), manager, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        }
        XSync(display(), False);
    }
    bool placed_at(int x, int y, desktop_test::Geometry& g)
    {
        return eventually(
            [&] {
                g = yotra_->placement();
                return g.x == x && g.y == y && g.w == 110 && g.h == 42;
            },
            5s);
    }

    ScenarioServer server_{{}}; // nobody listens
    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<YotraOnX> yotra_;
};

TEST_F(XDesktop, EveryWindowOfTheProgramIsNamedYotra)
{
    struct Case {
        const char* window;
        std::vector<std::string> args;
        bool with_account;
    };
    const Case cases[] = {
        {"the notifier", {}, true},
        {"the usage box", {"-q"}, true},
        {"the account dialog", {}, false},
    };
    for (const Case& c : cases) {
        start(c.args, c.with_account);
        std::optional<unsigned long> id;
        if (c.args == std::vector<std::string>{"-q"}) {
            ASSERT_TRUE(yotra_->wait_boxes(1)) << "no usage box";
            id = yotra_->boxes().front().id;
        } else if (!c.with_account) {
            id = desktop_test::wait_window(kDialogTitleRegex, 15s);
        } else {
            id = yotra_->wait_notifier();
        }
        ASSERT_TRUE(id) << c.window << " did not come";
        EXPECT_EQ(desktop_test::window_property(*id, "WM_CLASS"), kClass) << c.window;
    }
}

// fluxbox put a window that asked for StaticGravity at (0, 0); i3 and sway float a window of a
// fixed size at that size. What they read is the size hints.
TEST_F(XDesktop, ItsSizeHintsAreThoseOfAFixedWindowAtAGivenPlace)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-x=100", "-y=200"}}) {
        start(args);
        const unsigned long id = notifier();
        ASSERT_NE(id, 0u);
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(display(), id, &hints, &supplied)) << "no WM_NORMAL_HINTS";
        const long wanted = USPosition | PPosition | PMinSize | PMaxSize | PWinGravity;
        EXPECT_EQ(hints.flags & wanted, wanted) << std::hex << hints.flags;
        EXPECT_EQ(hints.min_width, 110);
        EXPECT_EQ(hints.max_width, 110);
        EXPECT_EQ(hints.min_height, 42);
        EXPECT_EQ(hints.max_height, 42);
        EXPECT_EQ(hints.win_gravity, NorthWestGravity);
        // A rule can tell it from its boxes and dialog, which share its class.
        EXPECT_EQ(desktop_test::window_property(id, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NORMAL");
        yotra_.reset();
    }
}

TEST_F(XDesktop, ItsIconIsTheMailPicture)
{
    start({});
    const unsigned long id = notifier();
    const std::vector<long> icon = cardinals(display(), id, "_NET_WM_ICON", XA_CARDINAL);
    ASSERT_GE(icon.size(), 2u) << "no _NET_WM_ICON";
    ASSERT_EQ(icon[0], 40);
    ASSERT_EQ(icon[1], 40);
    ASSERT_GE(icon.size(), 2u + 40 * 40);
    // The picture as the window paints it: 40 x 40 with its lower-left corner at (1, 1).
    const pmcore::Raster painted = reference_raster(StatusView{"one", "mail", ID_BMP_MAIL});
    int differ = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const auto argb = static_cast<std::uint32_t>(icon[2 + static_cast<std::size_t>(y * 40 + x)]);
            differ += argb != (0xFF000000u | painted.at(1 + x, 40 - y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(differ, 0) << "pixels of the icon that are not the mail picture's";
    // A larger one for desktops that show large icons: the same picture at twice the size.
    const std::size_t second = 2 + 40 * 40;
    ASSERT_GE(icon.size(), second + 2 + 80 * 80) << "only one size";
    EXPECT_EQ(icon[second], 80);
    EXPECT_EQ(icon[second + 1], 80);
    EXPECT_EQ(icon[second + 2 + 80 * 79], icon[2 + 40 * 39]) << "the lower-left pixel";
}

TEST_F(XDesktop, TheDefaultCornerIsInsideTheWorkArea)
{
    struct Case {
        const char* name;
        std::optional<Panel::Edge> panel;
        int thickness;
        Area area;
        std::vector<std::string> args;
        int x, y; // the lower-left corner, from the screen's lower-left corner
    };
    const Case cases[] = {
        {"no panel", {}, 0, {0, 0, 1024, 768}, {}, 914, 726},
        {"a panel at the top", Panel::Edge::Top, 32, {0, 32, 1024, 736}, {}, 914, 694},
        {"a dock at the right", Panel::Edge::Right, 48, {0, 0, 976, 768}, {}, 866, 726},
        // A place given on the command line is screen pixels, not counted from the work area.
        {"a given place", Panel::Edge::Top, 32, {0, 32, 1024, 736}, {"-x=0", "-y=600"}, 0, 600},
        {"a given place beside a dock",
         Panel::Edge::Right,
         48,
         {0, 0, 976, 768},
         {"-x=100", "-y=200"},
         100,
         200},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Panel> panel;
        if (c.panel) {
            panel = std::make_unique<Panel>(display(), *c.panel, c.thickness);
        }
        ASSERT_TRUE(work_area_is(display(), c.area))
            << c.name << ": the window manager kept another work area";
        start(c.args);
        ASSERT_NE(notifier(), 0u) << c.name;
        desktop_test::Geometry g;
        EXPECT_TRUE(placed_at(c.x, c.y, g))
            << c.name << ": placed at " << g.x << ", " << g.y << " (" << g.w << " x " << g.h << ")";
        yotra_.reset();
    }
}

TEST_F(XDesktop, TheDefaultCornerFollowsTheWorkArea)
{
    start({});
    ASSERT_NE(notifier(), 0u);
    desktop_test::Geometry g;
    ASSERT_TRUE(placed_at(914, 726, g)) << g.x << ", " << g.y;
    {
        // A panel that comes later moves the window below it.
        Panel panel(display(), Panel::Edge::Top, 40);
        ASSERT_TRUE(work_area_is(display(), {0, 40, 1024, 728}));
        EXPECT_TRUE(placed_at(914, 686, g)) << g.x << ", " << g.y;
    }
    ASSERT_TRUE(work_area_is(display(), {0, 0, 1024, 768}));
    EXPECT_TRUE(placed_at(914, 726, g)) << "back when the panel is gone: " << g.x << ", " << g.y;
}

TEST_F(XDesktop, TheXResourcesKeepItAboveAndOnEveryWorkspace)
{
    struct Case {
        const char* resources;
        bool above, sticky;
    };
    const Case cases[] = {
        {"", false, false},
        {"Yotra.keepAbove: true\n", true, false},
        {"Yotra.allWorkspaces: true\n", false, true},
        {"yotra.keepAbove: on\nyotra.allWorkspaces: yes\n", true, true},
        {"*keepAbove: 1\n", true, false},
        {"Yotra.keepAbove: false\nYotra.allWorkspaces: off\n", false, false},
        {"Other.keepAbove: true\n", false, false},
    };
    for (const Case& c : cases) {
        set_resources(c.resources);
        start({});
        const unsigned long id = notifier();
        ASSERT_NE(id, 0u);
        // The window manager has taken the window on and set its states once it is listed.
        ASSERT_TRUE(eventually([&] { return desktop_test::wm_geometry(id).has_value(); }));
        // On every workspace: the state, or the workspace "all" where the window manager (openbox)
        // keeps it so.
        std::string states, workspace;
        bool above = false, sticky = false;
        eventually([&] {
            states = desktop_test::window_property(id, "_NET_WM_STATE");
            workspace = desktop_test::window_property(id, "_NET_WM_DESKTOP");
            above = states.find("_NET_WM_STATE_ABOVE") != std::string::npos;
            sticky = states.find("_NET_WM_STATE_STICKY") != std::string::npos || workspace == "4294967295";
            return above == c.above && sticky == c.sticky;
        });
        EXPECT_EQ(above, c.above) << '"' << c.resources << "\" gives: " << states;
        EXPECT_EQ(sticky, c.sticky) << '"' << c.resources << "\" gives: " << states << "; workspace "
                                    << workspace;
        yotra_.reset();
    }
}

} // namespace
} // namespace screen
