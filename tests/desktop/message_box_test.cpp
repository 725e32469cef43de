// Message boxes on a real desktop: title and text, the ways to close them, ticks meanwhile,
// modality and their place beside the notifier.
#include <sstream>

#include "desktop_fixture.h"
#include "required_tool.h"

// After the fixture: X11's macros must not meet GoogleTest's headers.
#include <X11/Xatom.h>

namespace desktop_test {
namespace {

using MessageBoxes = DesktopTest;

const std::string box_title = "^Desktop test box$";

bool starts(const std::string& line, const std::string& prefix)
{
    return line.rfind(prefix, 0) == 0;
}

// The window manager's active window, 0 when none.
unsigned long active_window(Display* d)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long id = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
        id = *reinterpret_cast<const Window*>(data);
    }
    if (data) {
        XFree(data);
    }
    return id;
}

int ticks_of(const std::string& closed_line)
{
    const auto at = closed_line.find("ticks=");
    return at == std::string::npos ? -1 : std::stoi(closed_line.substr(at + 6));
}

TEST_F(MessageBoxes, ShowTheirTitleAndCloseWithReturnWhileTicksGoOn)
{
    auto app = start_app("box");
    const auto box = wait_window(box_title);
    ASSERT_TRUE(box);
    const auto g = wm_geometry(*box);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->title, "Desktop test box");
    const auto opened = app->wait_line("box-open");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(app->wait_line("tick-in-modal 3", 10s, *opened))
        << "the timer stopped while the box was open";

    ASSERT_TRUE(activate(*box));
    ASSERT_TRUE(press_keys({"Return"}));
    const auto closed = app->wait_line([](const std::string& l) { return starts(l, "box-closed"); });
    ASSERT_TRUE(closed);
    const std::string line = app->lines()[*closed];
    EXPECT_TRUE(starts(line, "box-closed result=1 ")) << line;
    EXPECT_GE(ticks_of(line), 3) << line;
    EXPECT_TRUE(window_gone(*box));

    ASSERT_TRUE(wm_close(notifier()));
    EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(MessageBoxes, ShowTheirTextLineByLineAsItStands)
{
    YOTRA_REQUIRE_TOOL(have_program("tesseract"), "tesseract (the text is read from the screen)");
    auto app = start_app("box");
    const auto box = wait_window(box_title);
    ASSERT_TRUE(box);
    ASSERT_TRUE(activate(*box));
    // "@" would be a symbol and "&" a shortcut mark in an FLTK label.
    std::optional<std::string> text;
    ASSERT_TRUE(eventually([&] {
        text = read_text(grab(display(), *box));
        return !text || text->find("100% @sign") != std::string::npos;
    })) << text.value_or("");
    ASSERT_TRUE(text) << "tesseract could not be run";
    EXPECT_NE(text->find("First line of the box\nuser@example.org & 100% @sign\n"), std::string::npos)
        << *text;
}

TEST_F(MessageBoxes, CloseEveryWayTheUserCloses)
{
    struct Case {
        const char* how;
        std::vector<std::string> keys; // none: the window manager's close
    };
    const Case cases[] = {
        {"Return", {"Return"}}, {"keypad Enter", {"KP_Enter"}},
        {"Escape", {"Escape"}}, {"space on the OK button", {"space"}},
        {"window manager", {}},
    };
    for (const Case& c : cases) {
        auto app = start_app("box");
        const auto box = wait_window(box_title);
        ASSERT_TRUE(box) << c.how;
        if (c.keys.empty()) {
            ASSERT_TRUE(wm_close(*box)) << c.how;
        } else {
            ASSERT_TRUE(activate(*box)) << c.how;
            ASSERT_TRUE(press_keys(c.keys)) << c.how;
        }
        const auto closed =
            app->wait_line([](const std::string& l) { return starts(l, "box-closed result=1"); });
        EXPECT_TRUE(closed) << c.how;
        EXPECT_TRUE(window_gone(*box)) << c.how;
        EXPECT_TRUE(app->running()) << c.how << ": closing the box ended the program";
    }
}

TEST_F(MessageBoxes, StayClearOfTheNotifierAndKeepItFromInput)
{
    // The notifier in the middle of the screen, where a box would be centred.
    auto app = start_app(
        "box", {std::to_string((XSession::width - 110) / 2), std::to_string((XSession::height - 42) / 2)});
    const unsigned long frame = notifier();
    const auto box = wait_window(box_title);
    ASSERT_TRUE(box);
    const Geometry n = client_area(display(), frame);
    const Geometry b = outer_area(display(), *box);
    const bool overlap = b.x < n.x + n.w && n.x < b.x + b.w && b.y < n.y + n.h && n.y < b.y + b.h;
    EXPECT_FALSE(overlap) << "box " << b.x << "," << b.y << " " << b.w << "x" << b.h
                          << " covers the notifier at " << n.x << "," << n.y;

    // Modal: a double click on the notifier does not reach it while the box is open.
    ASSERT_TRUE(click(frame, 55, 21, 2));
    ASSERT_TRUE(activate(*box));
    ASSERT_TRUE(press_keys({"Return"}));
    ASSERT_TRUE(app->wait_line([](const std::string& l) { return starts(l, "box-closed"); }));
    ASSERT_TRUE(click(frame, 55, 21, 2));
    ASSERT_TRUE(app->wait_line("dblclick"));
    ASSERT_TRUE(wm_close(frame));
    EXPECT_EQ(app->wait_exit(), 0);
    EXPECT_EQ(app->count([](const std::string& l) { return l == "dblclick"; }), 1u);
}

// The box says what the user must read now: it takes the focus from the window the user works
// in, on openbox too (which focuses no new window transient for an unfocused one, and only marks
// it), and Return closes it without a click on it first.
TEST_F(MessageBoxes, TakeTheFocusFromTheWindowTheUserWorksIn)
{
    const Window other =
        XCreateSimpleWindow(display(), DefaultRootWindow(display()), 200, 200, 300, 200, 0, 0, 0xFFFFFF);
    XStoreName(display(), other, "Another program");
    XMapWindow(display(), other);
    XSync(display(), False);
    const auto listed = wait_window("^Another program$");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(activate(other));
    ASSERT_TRUE(click(other, 150, 100, 1)); // the user works in it

    auto app = start_app("box");
    const auto box = wait_window(box_title);
    ASSERT_TRUE(box);
    unsigned long active = 0;
    EXPECT_TRUE(eventually([&] {
        active = active_window(display());
        return active == *box;
    })) << "the active window is "
        << hex(active) << ", not the box " << hex(*box)
        << "; the box's states: " << window_property(*box, "_NET_WM_STATE");
    ASSERT_TRUE(press_keys({"Return"}));
    EXPECT_TRUE(app->wait_line([](const std::string& l) { return starts(l, "box-closed result=1 "); }))
        << "Return did not reach the box";
    ASSERT_TRUE(wm_close(notifier()));
    EXPECT_EQ(app->wait_exit(), 0);
    XDestroyWindow(display(), other);
    XSync(display(), False);
}

// A box is a dialog window to the window manager, transient for the notifier that owns it:
// movable and closable, but with no maximise or minimise button and no resizing.
TEST_F(MessageBoxes, AreDialogsOfTheirOwnerToTheWindowManager)
{
    auto app = start_app("box");
    const auto box = wait_window(box_title);
    ASSERT_TRUE(box);
    EXPECT_EQ(window_property(*box, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display(), *box, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &after, &data),
              Success);
    ASSERT_EQ(count, 1u);
    const unsigned long owner = *reinterpret_cast<const Window*>(data);
    XFree(data);
    EXPECT_EQ(owner, notifier());
    EXPECT_EQ(window_property(*box, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL");
    std::string actions;
    ASSERT_TRUE(eventually([&] {
        actions = window_property(*box, "_NET_WM_ALLOWED_ACTIONS");
        return !actions.empty();
    }));
    EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
    EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
    // Motif decorations: border, title and menu; no minimise (0x20) or maximise (0x40) button.
    const std::string motif = window_property(*box, "_MOTIF_WM_HINTS");
    std::istringstream fields(motif);
    std::string flags, functions, decorations;
    std::getline(fields, flags, ',');
    std::getline(fields, functions, ',');
    std::getline(fields, decorations, ',');
    ASSERT_FALSE(decorations.empty()) << motif;
    const unsigned long decor = std::stoul(decorations, nullptr, 16);
    EXPECT_EQ(decor & 0x60, 0u) << motif;
    EXPECT_NE(decor & 0x08, 0u) << motif;

    ASSERT_TRUE(wm_close(*box));
    ASSERT_TRUE(app->wait_line([](const std::string& l) { return starts(l, "box-closed"); }));
    ASSERT_TRUE(wm_close(notifier()));
    EXPECT_EQ(app->wait_exit(), 0);
}

} // namespace
} // namespace desktop_test
