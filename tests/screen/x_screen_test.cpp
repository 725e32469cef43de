// The scenario table on X: the real yotra under Xvfb with openbox, driven with xdotool, read
// with wmctrl, xprop, screenshots and tesseract. Skips only when those programs are missing, and
// fails then in CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "account/settings_file.h"
#include "loopback.h"
#include "nolp.h"
#include "reference_raster.h"
#include "required_tool.h"
#include "scenario_server.h"
#include "scenarios.h"
#include "status_layout.h"
#include "temp_folder.h"
#include "x_screen.h"
#include "x_session_test.h"

namespace screen {
namespace {

// Plays one scenario per test, with a folder and a program of its own. The helpers answer the
// account dialog, compare the window and compare the boxes; the last two read yotra_, so the test
// body has to set it first. folder_ is declared before yotra_ and is therefore destroyed after it.
class XScreen : public desktop_test::XSessionTest<::testing::TestWithParam<Scenario>> {
  protected:
    void SetUp() override
    {
        XSessionTest::SetUp();
        if (!session_ready()) {
            return;
        }
        const Scenario& s = GetParam();
        // Only scenarios with boxes need tesseract; the rest are judged by pixels and properties
        // and run without it.
        if (!s.creation_boxes.empty() || !s.shown_boxes.empty() || !s.end_boxes.empty()) {
            YOTRA_REQUIRE_TOOL(desktop_test::have_program("tesseract"),
                               "tesseract (the boxes are read from the screen)");
        }
        // Dialogs open beside the pointer: keep it away from the notifier's corner.
        desktop_test::run({"xdotool", "mousemove", "300", "500"});
    }
    void TearDown() override { yotra_.reset(); }

    void write_account(std::uint16_t port)
    {
        ASSERT_EQ(write_settings_file((folder_.path() / kSettingsFile).c_str(), pop3::loopback_address(port),
                                      kUser, kPassword),
                  SettingsWrite::written);
    }

    void answer_dialog(const Scenario& s, std::uint16_t port);
    void expect_status(const StatusView& status, std::chrono::milliseconds limit = 10s);
    // The boxes seen from `from` on are the expected ones, read from the screen.
    void expect_boxes(std::size_t from, const std::vector<Box>& expected, const char* when);

    TempFolder folder_; // the program's current folder
    std::unique_ptr<YotraOnX> yotra_;
    bool notifier_destroyed_ = false; // another client has destroyed the notifier's window
};

void XScreen::answer_dialog(const Scenario& s, std::uint16_t port)
{
    const auto dialog = desktop_test::wait_window("^Yotra 3\\.3, 30\\.7\\.96$", 15s);
    ASSERT_TRUE(dialog) << "no account dialog";
    ASSERT_TRUE(desktop_test::activate(*dialog));
    switch (s.dialog) {
    case DialogAnswer::Ok:
        // The focus starts in the host field; Tab goes on in template order.
        ASSERT_TRUE(desktop_test::type_text("127.0.0.1"));
        // End and three BackSpaces clear a port field of up to three characters; without them the
        // typed digits would be added to what it already holds.
        ASSERT_TRUE(desktop_test::press_keys({"Tab", "End", "BackSpace", "BackSpace", "BackSpace"}));
        ASSERT_TRUE(desktop_test::type_text(std::to_string(port)));
        ASSERT_TRUE(desktop_test::press_keys({"Tab"}));
        ASSERT_TRUE(desktop_test::type_text(kUser));
        ASSERT_TRUE(desktop_test::press_keys({"Tab"}));
        ASSERT_TRUE(desktop_test::type_text(kPassword));
        ASSERT_TRUE(desktop_test::press_keys({"Tab", "space"})); // the OK button
        break;
    case DialogAnswer::Cancel:
        // Four Tabs lead from the host field to the OK button, as the steps above add up, and a
        // fifth to the button that cancels.
        ASSERT_TRUE(desktop_test::press_keys({"Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
        break;
    case DialogAnswer::Close:
    case DialogAnswer::NotAsked:
        ASSERT_TRUE(desktop_test::wm_close(*dialog));
        break;
    }
    EXPECT_TRUE(desktop_test::window_gone(*dialog)) << "the dialog is still open";
}

// Polls until the window matches the reference pixel for pixel, then checks the last grab against
// the layout rules as well. That second check does not use the reference, so an error in the
// reference itself can still show up. When the time runs out, the messages describe the last try.
void XScreen::expect_status(const StatusView& status, std::chrono::milliseconds limit)
{
    const pmcore::Raster reference = reference_raster(status);
    pmcore::Raster shown;
    const bool same = eventually(
        [&] {
            shown = yotra_->shown();
            // What lies off the screen cannot be seen: take it as painted.
            for (std::size_t i = 0; i < shown.pixels.size() && i < reference.pixels.size(); ++i) {
                // The marker cannot be mistaken for a drawn pixel: shown() masks what it reads to
                // 24 bits, and kOffScreen has its top byte set.
                if (shown.pixels[i] == kOffScreen) {
                    shown.pixels[i] = reference.pixels[i];
                }
            }
            return shown.pixels == reference.pixels;
        },
        limit);
    int differ = 0;
    for (std::size_t i = 0; i < shown.pixels.size() && i < reference.pixels.size(); ++i) {
        differ += shown.pixels[i] != reference.pixels[i] ? 1 : 0;
    }
    EXPECT_TRUE(same) << "the window does not show " << describe(status)
                      << " as the program paints it: " << differ << " pixels differ";
    for (const std::string& fault : layout_faults(shown, status)) {
        ADD_FAILURE() << describe(status) << " on X: " << fault;
    }
}

// Checks the list that YotraOnX has gathered and looks for nothing new itself. Box texts are
// filled in by dismiss_newest(), so the boxes have to be dismissed before this is called, or they
// count as not read.
void XScreen::expect_boxes(std::size_t from, const std::vector<Box>& expected, const char* when)
{
    const auto& boxes = yotra_->boxes();
    // The subtraction is unsigned: with one box seen and `from` at 2, the min() gives 0 new boxes
    // instead of a huge number.
    EXPECT_EQ(boxes.size() - std::min(from, boxes.size()), expected.size()) << "the number of boxes " << when;
    for (std::size_t i = 0; i < expected.size() && from + i < boxes.size(); ++i) {
        const SeenBox& box = boxes[from + i];
        EXPECT_TRUE(box.text) << "box " << i + 1 << " " << when << " was not read: "
                              << (box.drawn ? "tesseract could not be run"
                                            : "it showed nothing but its background");
        if (box.text) {
            // Slips in the reading are allowed for: two edits, or one for each twelve characters
            // if that is more, so five for a text of 60.
            EXPECT_TRUE(reads_as(*box.text, expected[i].text))
                << "box " << i + 1 << " " << when << " reads:\n"
                << *box.text << "\nexpected:\n"
                << expected[i].text;
        }
        // A box can be transient only for a notifier window that still exists.
        if (expected[i].owned && !notifier_destroyed_) {
            EXPECT_EQ(box.transient_for, yotra_->notifier())
                << "box " << i + 1 << " " << when << " is not transient for the notifier";
        }
        EXPECT_NE(box.window_type.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos)
            << "box " << i + 1 << " " << when << " is no dialog window: \"" << box.window_type << "\"";
    }
}

// Runs one scenario in a fixed order: boxes during creation, the account dialog, the window and
// its place, the story, the end, and last the settings file. Boxes join one list in the order
// first seen, so each stage compares the part after the boxes of earlier stages: with one creation
// box and two shown ones, the end boxes usually start at index 3.
TEST_P(XScreen, Plays)
{
    const Scenario& s = GetParam();
    // Comes before the program, since its port goes into the settings file or is typed into the
    // dialog.
    ScenarioServer server(s.conversations);
    if (s.story != Story::AccountDialog) {
        write_account(server.port());
    }
    yotra_ = std::make_unique<YotraOnX>(display(), folder_.path().string(), s.args);

    if (!s.creation_boxes.empty()) {
        ASSERT_TRUE(yotra_->wait_boxes(s.creation_boxes.size())) << "no box while the window is created";
        while (yotra_->dismiss_newest()) {
        }
        expect_boxes(0, s.creation_boxes, "while the window was created");
    }
    if (s.story == Story::AccountDialog) {
        answer_dialog(s, server.port());
        // An ASSERT in a helper leaves only the helper, so the test has to stop here by itself.
        if (HasFatalFailure()) {
            return;
        }
    }
    const std::size_t created = s.creation_boxes.size();

    // False where no window is there to stay: the dialog was given up, the command line refused,
    // or the program ends on its own. Waiting for the notifier would then fail the test.
    const bool comes_up =
        s.settings_written && s.story != Story::RejectedCommandLine && s.story != Story::ClosesByItself;
    if (comes_up) {
        ASSERT_TRUE(yotra_->wait_notifier())
            << "the window did not come; the program says: " << yotra_->process().error_output();
    }
    if (s.placement) {
        desktop_test::Geometry g;
        EXPECT_TRUE(eventually(
            [&] {
                g = yotra_->placement();
                return g.x == s.placement->x && g.y == s.placement->y;
            },
            3s))
            << "placed at " << g.x << ", " << g.y << " instead of " << s.placement->x << ", "
            << s.placement->y;
        EXPECT_EQ(g.w, 110);
        EXPECT_EQ(g.h, 42);
    }

    switch (s.story) {
    case Story::CheckThenClose:
    case Story::AccountDialog:
        if (!s.settings_written) {
            break;
        }
        // A check that the watchdog ends shows its outcome on the fifteenth tick.
        expect_status(*s.status, 25s);
        if (!s.shown_boxes.empty()) {
            EXPECT_TRUE(yotra_->wait_boxes(created + s.shown_boxes.size()));
        }
        while (yotra_->dismiss_newest()) {
        }
        expect_boxes(created, s.shown_boxes, "after the first check");
        ASSERT_TRUE(desktop_test::wm_close(yotra_->notifier()));
        break;
    case Story::ClosesByItself:
    case Story::RejectedCommandLine:
        break;
    case Story::CloseWithABoxOpen:
        expect_status(*s.status);
        // The box is left open and unread: answer_until_end() reads it later, which is why its
        // comparison waits until the program has ended.
        ASSERT_TRUE(yotra_->wait_boxes(created + 1)) << "no box is open";
        ASSERT_TRUE(desktop_test::wm_close(yotra_->notifier()));
        break;
    case Story::DoubleClickIdle:
        ASSERT_TRUE(desktop_test::click(yotra_->notifier(), 55, 21, 2));
        // The count covers the whole run: the first connection is the check made at the start, the
        // second the one asked for here.
        ASSERT_TRUE(server.wait_connections(2)) << "the double click started no check";
        expect_status(StatusView{"Test", "", ID_BMP_NEUTRAL});
        server.release();
        expect_status(*s.status);
        expect_boxes(created, s.shown_boxes, "after the double click");
        ASSERT_TRUE(desktop_test::wm_close(yotra_->notifier()));
        break;
    case Story::DoubleClickWhileChecking:
        ASSERT_TRUE(desktop_test::click(yotra_->notifier(), 55, 21, 2));
        ASSERT_TRUE(server.wait_connections(2)) << "the first double click started no check";
        ASSERT_TRUE(desktop_test::click(yotra_->notifier(), 55, 21, 2));
        // The program waits two seconds for the running check, then says it still runs.
        EXPECT_TRUE(yotra_->wait_boxes(created + s.shown_boxes.size(), 10s));
        while (yotra_->dismiss_newest()) {
        }
        expect_boxes(created, s.shown_boxes, "after the double click while checking");
        server.release();
        expect_status(*s.status);
        EXPECT_EQ(server.connections(), 2) << "the second double click started a check";
        ASSERT_TRUE(desktop_test::wm_close(yotra_->notifier()));
        break;
    case Story::DestroyedByAnotherClient:
        expect_status(*s.status);
        if (!s.shown_boxes.empty()) {
            EXPECT_TRUE(yotra_->wait_boxes(created + s.shown_boxes.size()));
        }
        while (yotra_->dismiss_newest()) {
        }
        expect_boxes(created, s.shown_boxes, "after the first check");
        // From here on expect_boxes() skips the owner test, as the end boxes have no notifier
        // window to belong to.
        notifier_destroyed_ = true;
        ASSERT_EQ(desktop_test::run({"xdotool", "windowclose", std::to_string(yotra_->notifier())}).status,
                  0);
        break;
    }

    const std::size_t before_end = created + (s.story == Story::CloseWithABoxOpen ? 0 : s.shown_boxes.size());
    // Dismisses what still opens and thereby reads it, so it must come before the last comparison;
    // an empty result means the time ran out.
    const auto status = yotra_->answer_until_end();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, s.exit_status) << "(128 + n: ended by signal n) " << yotra_->process().error_output();
    if (s.story == Story::CloseWithABoxOpen) {
        std::vector<Box> all = s.shown_boxes;
        all.insert(all.end(), s.end_boxes.begin(), s.end_boxes.end());
        expect_boxes(created, all, "from the first check to the end");
    } else {
        expect_boxes(before_end, s.end_boxes, "at the end");
    }
    // Last, so that anything the program writes to the file on its way out is seen too.
    server.expect_account_kept(s, folder_.path() / kSettingsFile);
}

INSTANTIATE_TEST_SUITE_P(Table, XScreen, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, so test_name() has to give a different one for
                             // each scenario.
                             return test_name(info.param);
                         });

} // namespace
} // namespace screen
