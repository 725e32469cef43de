// Dialogs from a template on a real desktop: typing, tab order, the masked field, the limit,
// one change notification per keystroke, the ways a dialog ends and where it opens.
#include <cstdio>

#include "desktop_fixture.h"

namespace desktop_test {
namespace {

using Dialogs = DesktopTest;

const std::string dialog_title = "^Desktop test dialog$";

std::vector<std::string> lines_starting(const Child& app, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : app.lines()) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l.substr(prefix.size()));
        }
    }
    return out;
}

std::string digest(const std::string& text)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
}

// The entry fields of a dialog's picture, top to bottom: the bands of rows that are mostly
// white (the fields' background) on the grey dialog.
std::vector<Image> entry_fields(const Image& dialog)
{
    std::vector<Image> fields;
    int top = -1, left = dialog.width, right = 0;
    for (int y = 0; y <= dialog.height; ++y) {
        int white = 0, row_left = dialog.width, row_right = 0;
        for (int x = 0; y < dialog.height && x < dialog.width; ++x) {
            if (dialog.at(x, y) == 0xFFFFFF) {
                ++white;
                row_left = std::min(row_left, x);
                row_right = std::max(row_right, x);
            }
        }
        if (white > dialog.width / 3) {
            top = top < 0 ? y : top;
            left = std::min(left, row_left);
            right = std::max(right, row_right);
        } else if (top >= 0) {
            // Inside the field's frame, away from its edges.
            fields.push_back(dialog.crop(left + 2, top + 2, right - left - 3, y - top - 4));
            top = -1;
            left = dialog.width;
            right = 0;
        }
    }
    return fields;
}

int dark_pixels(const Image& img)
{
    int n = 0;
    for (std::uint32_t p : img.pixels) {
        n += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 0x60 ? 1 : 0;
    }
    return n;
}

// The test program's dialog, once shown, with the keyboard focus.
unsigned long wait_dialog(const Child& app)
{
    const auto id = wait_window(dialog_title);
    EXPECT_TRUE(id) << "no dialog; the program said:\n"
                    << (app.lines().empty() ? "" : app.lines().back()) << "\n"
                    << app.error_output() << "the window manager lists:\n"
                    << [] {
                           const Result r = run({"wmctrl", "-lG"});
                           return r.out + r.err + "status " + std::to_string(r.status);
                       }();
    EXPECT_TRUE(id && activate(*id));
    return id.value_or(0);
}

TEST_F(Dialogs, TakeTypedTextInTabOrderAndMaskThePassword)
{
    auto app = start_app("dialog");
    const unsigned long dialog = wait_dialog(*app);
    ASSERT_NE(dialog, 0u);
    // The focus starts in the first field; Tab goes on in template order.
    ASSERT_TRUE(type_text("alicex"));
    ASSERT_TRUE(press_keys({"BackSpace", "Tab"}));
    ASSERT_TRUE(type_text("s3cret"));
    ASSERT_TRUE(press_keys({"Tab"}));
    ASSERT_TRUE(type_text("s3cret"));
    ASSERT_TRUE(press_keys({"Tab"})); // to OK: no text cursor in any field for the picture
    ASSERT_TRUE(app->wait_line("change 303 s3cret"));

    // The password field and the note hold the same text; only the note shows it.
    std::vector<Image> fields;
    ASSERT_TRUE(eventually([&] {
        fields = entry_fields(grab(display(), dialog));
        return fields.size() == 3 && dark_pixels(fields[2]) > 0;
    })) << fields.size()
        << " fields found";
    const Image& pass = fields[1];
    const Image& note = fields[2];
    ASSERT_EQ(pass.width, note.width);
    ASSERT_EQ(pass.height, note.height);
    EXPECT_GT(dark_pixels(pass), 0) << "the password field shows nothing for what was typed";
    EXPECT_TRUE(pass.pixels != note.pixels) << "the password field shows the typed text";

    ASSERT_TRUE(press_keys({"Return"}));
    ASSERT_TRUE(app->wait_line("dialog-result 1"));
    EXPECT_EQ(app->wait_exit(), 0);

    // One change notification per keystroke, with the whole text as it is then.
    EXPECT_EQ(lines_starting(*app, "change 301 "),
              (std::vector<std::string>{"a", "al", "ali", "alic", "alice", "alicex", "alice"}));
    EXPECT_EQ(
        lines_starting(*app, "change 302 "),
        (std::vector<std::string>{"length=1", "length=2", "length=3", "length=4", "length=5", "length=6"}));
    EXPECT_EQ(lines_starting(*app, "change 303 "),
              (std::vector<std::string>{"s", "s3", "s3c", "s3cr", "s3cre", "s3cret"}));
    EXPECT_EQ(lines_starting(*app, "field 301 "), std::vector<std::string>{"alice"});
    EXPECT_EQ(lines_starting(*app, "field 302 "),
              std::vector<std::string>{"length=6 digest=" + digest("s3cret")});
    EXPECT_EQ(lines_starting(*app, "field 303 "), std::vector<std::string>{"s3cret"});
}

// A field takes 32 characters, and no character that would no longer fit the 80-byte buffer
// the program reads it into: what it shows is what the program gets.
TEST_F(Dialogs, CutEntriesAtThirtyTwoCharactersOrWhatTheBufferHolds)
{
    struct Case {
        const char* what;
        std::string character; // typed 40 times
        int kept;              // characters the field takes
    };
    const Case cases[] = {
        {"ASCII", "k", 32}, {"two-byte UTF-8", "\xC3\xA4", 32}, {"three-byte UTF-8", "\xE2\x82\xAC", 26}};
    ASSERT_TRUE(add_key(display(), 0xE4));   // adiaeresis
    ASSERT_TRUE(add_key(display(), 0x20AC)); // EuroSign
    for (const Case& c : cases) {
        auto app = start_app("dialog");
        const unsigned long dialog = wait_dialog(*app);
        ASSERT_NE(dialog, 0u) << c.what;
        std::string typed;
        for (int i = 0; i < 40; ++i) {
            typed += c.character;
        }
        ASSERT_TRUE(type_text(typed)) << c.what;
        ASSERT_TRUE(press_keys({"Return"})) << c.what;
        ASSERT_TRUE(app->wait_line("dialog-result 1")) << c.what;
        EXPECT_EQ(app->wait_exit(), 0) << c.what;
        std::string kept;
        for (int i = 0; i < c.kept; ++i) {
            kept += c.character;
        }
        // Keystrokes past the limit change nothing and notify nothing.
        const auto changes = lines_starting(*app, "change 301 ");
        EXPECT_EQ(changes.size(), static_cast<std::size_t>(c.kept)) << c.what;
        EXPECT_EQ(changes.empty() ? "" : changes.back(), kept) << c.what;
        EXPECT_EQ(lines_starting(*app, "field 301 "), std::vector<std::string>{kept}) << c.what;
    }
}

TEST_F(Dialogs, EndWithOneOnOkAndZeroOtherwise)
{
    struct Case {
        const char* how;
        std::vector<std::string> keys; // none: the window manager's close
        const char* result;
    };
    const Case cases[] = {
        {"Return in a field", {"Return"}, "dialog-result 1"},
        {"space on OK", {"Tab", "Tab", "Tab", "space"}, "dialog-result 1"},
        {"Escape", {"Escape"}, "dialog-result 0"},
        {"window manager", {}, "dialog-result 0"},
        {"Return on CANCEL", {"Tab", "Tab", "Tab", "Tab", "Return"}, "dialog-result 0"},
    };
    for (const Case& c : cases) {
        auto app = start_app("dialog");
        const unsigned long dialog = wait_dialog(*app);
        ASSERT_NE(dialog, 0u) << c.how;
        if (c.keys.empty()) {
            ASSERT_TRUE(wm_close(dialog)) << c.how;
        } else {
            ASSERT_TRUE(press_keys(c.keys)) << c.how;
        }
        EXPECT_TRUE(app->wait_line([](const std::string& l) { return l.rfind("dialog-result", 0) == 0; }))
            << c.how;
        EXPECT_EQ(lines_starting(*app, "dialog-result "),
                  std::vector<std::string>{std::string(c.result).substr(14)})
            << c.how;
        EXPECT_EQ(app->wait_exit(), 0) << c.how;
        EXPECT_TRUE(window_gone(dialog)) << c.how;
    }
}

TEST_F(Dialogs, OpenNearThePointerOnTheScreenAndClearOfTheNotifier)
{
    struct Case {
        int mouse_x, mouse_y;
        bool near; // far from the edges: the dialog's corner is a little right of and above the pointer
    };
    const Case cases[] = {
        {300, 500, true}, {XSession::width - 20, 20, false}, {5, XSession::height - 5, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            run({"xdotool", "mousemove", std::to_string(c.mouse_x), std::to_string(c.mouse_y)}).status == 0);
        auto app = start_app("dialog");
        const unsigned long dialog = wait_dialog(*app);
        ASSERT_NE(dialog, 0u);
        const Geometry n = client_area(display(), notifier());
        const Geometry d = outer_area(display(), dialog);
        const Geometry client = client_area(display(), dialog);
        const std::string where = std::to_string(c.mouse_x) + "," + std::to_string(c.mouse_y);
        EXPECT_FALSE(d.x < n.x + n.w && n.x < d.x + d.w && d.y < n.y + n.h && n.y < d.y + d.h) << where;
        EXPECT_GE(d.x, 0) << where;
        EXPECT_GE(d.y, 0) << where;
        EXPECT_LE(d.x + d.w, XSession::width) << where;
        EXPECT_LE(d.y + d.h, XSession::height) << where;
        if (c.near) {
            // The template puts the dialog 12 units right of and 44 units above the pointer.
            EXPECT_GT(client.x, c.mouse_x) << where;
            EXPECT_LT(client.x, c.mouse_x + 60) << where;
            EXPECT_LT(client.y + client.h, c.mouse_y) << where;
            EXPECT_GT(client.y + client.h, c.mouse_y - 150) << where;
        }
        ASSERT_TRUE(press_keys({"Escape"}));
        EXPECT_EQ(app->wait_exit(), 0) << where;
    }
}

} // namespace
} // namespace desktop_test
