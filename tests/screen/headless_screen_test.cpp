// The scenario table on the headless desktop: the whole program in this process, the virtual
// clock, the scripted user answering boxes and the dialog, and the raster as the screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/settings_file.h"
#include "core/globals.h"
#include "nolp.h"
#include "program_fixture.h"
#include "scenario_server.h"
#include "scenarios.h"
#include "status_layout.h"

namespace screen {
namespace {

// Plays one row of the scenario table per test. The body writes the account unless the dialog is
// to ask for it, brings the program up to its shown window, acts out the story and then answers
// boxes until the program ends. Box checks count from the first box of the run, since the
// desktop's record keeps boxes already answered; each check therefore starts at the number of
// boxes the earlier steps account for.
class HeadlessScreen : public ProgramTest, public ::testing::WithParamInterface<Scenario> {
  protected:
    // Window creation up to the shown window: the usage box, the dialog, the two waits with
    // the first check between them.
    void create_and_show(const Scenario& s, ScenarioServer& server);
    // The boxes shown from `from` on (oldest first) are the expected ones.
    void expect_boxes(std::size_t from, const std::vector<Box>& expected, const char* when);
    // The window shows `status` (moving the clock a second at a time, at most `seconds`), laid
    // out as it must be.
    void expect_status(const StatusView& status, int seconds = 0);
    // Answers every open box, topmost first.
    void answer_boxes();
    // Answers every box until the program ends; its exit status.
    std::optional<int> answer_until_end();

    HWND frame_handle() const { return desktop.frame() ? desktop.frame()->frame : 0; }
};

void HeadlessScreen::create_and_show(const Scenario& s, ScenarioServer& server)
{
    start(s.args);
    // Creation stops at each box until it is answered, so they are awaited and pressed one by one,
    // before the dialog or the clock is touched.
    for (std::size_t i = 0; i < s.creation_boxes.size(); ++i) {
        ASSERT_TRUE(desktop.wait_box(i)) << "no box while the window is created";
        desktop.press_ok();
    }
    expect_boxes(0, s.creation_boxes, "while the window was created");

    if (s.story == Story::AccountDialog) {
        auto dialog = desktop.wait_dialog();
        ASSERT_TRUE(dialog) << "no account dialog";
        EXPECT_EQ(dialog->title, kDialogTitle);
        EXPECT_EQ(dialog->owner, 0u);
        switch (s.dialog) {
        case DialogAnswer::Ok:
            desktop.type(ID_EF_HOST, "127.0.0.1");
            desktop.clear(ID_EF_PORT);
            desktop.type(ID_EF_PORT, std::to_string(server.port()));
            desktop.type(ID_EF_USER, kUser);
            desktop.type(ID_EF_PASS, kPassword);
            desktop.press(ID_BTN_OK);
            break;
        case DialogAnswer::Cancel:
            desktop.press(ID_BTN_CANCEL);
            break;
        case DialogAnswer::Close:
        // NotAsked has no answer of its own and is played like Close.
        case DialogAnswer::NotAsked:
            desktop.close_dialog();
            break;
        }
        ASSERT_TRUE(desktop.wait_idle());
        EXPECT_FALSE(desktop.dialog()) << "the dialog is still open";
        EXPECT_EQ(desktop.boxes().size(), s.creation_boxes.size()) << "a box about the dialog's entries";
    }

    // Creation's waits run on the virtual clock, which the test has to move, while the check talks
    // to a real socket. So the clock is moved for the first wait, the check is awaited in real
    // time, and only then is the clock moved for the second.
    ASSERT_TRUE(desktop.advance(2000));
    // The first check has started; it ends, or is held by a silent server.
    const bool silent = !s.conversations.empty() && s.conversations.front().server == Server::Silent;
    // Without written settings, as after a cancelled dialog, no connection is expected even if the
    // scenario has conversations.
    if (!s.conversations.empty() && s.settings_written) {
        ASSERT_TRUE(server.wait_connections(1)) << "the first check did not reach the server";
    }
    // A check held by a silent server would not end here, since nothing in this function releases
    // it; the story goes on with it still running.
    if (!silent) {
        wait_probe_done();
    }
    ASSERT_TRUE(desktop.advance(2000));
    // A program that has already ended counts too, so a scenario that closes early does not run
    // into the timeout.
    ASSERT_TRUE(eventually([&] { return ended() || (desktop.frame() && desktop.frame()->shown); }))
        << "the window was not shown";
    ASSERT_TRUE(desktop.wait_idle());
}

// Compares everything from `from` to the newest box, so one box too many fails as surely as a
// missing one. With one creation box and two shown boxes, the check at the end starts at 3.
void HeadlessScreen::expect_boxes(std::size_t from, const std::vector<Box>& expected, const char* when)
{
    const auto boxes = desktop.boxes();
    std::vector<std::string> seen;
    for (std::size_t i = from; i < boxes.size(); ++i) {
        seen.push_back(boxes[i].text);
    }
    std::vector<std::string> wanted;
    for (const Box& b : expected) {
        wanted.push_back(b.text);
    }
    EXPECT_EQ(seen, wanted) << "the boxes " << when;
    // Bounded by both lists, because a count that differs has only been reported above, not
    // stopped the test.
    for (std::size_t i = 0; i < expected.size() && from + i < boxes.size(); ++i) {
        const headless::BoxRecord& box = boxes[from + i];
        EXPECT_EQ(box.title, kTitle) << when;
        EXPECT_EQ(box.owner, expected[i].owned ? frame_handle() : 0u)
            << "the owner of \"" << box.text << "\"";
    }
}

void HeadlessScreen::expect_status(const StatusView& status, int seconds)
{
    // Stops at the first second in which both lines and the picture match. With `seconds` at 0 the
    // clock stays where it is and the status must be there already.
    for (int i = 0;
         i < seconds && (line1() != status.line1 || line2() != status.line2 || picture() != status.picture);
         ++i) {
        ASSERT_TRUE(desktop.advance(1000));
    }
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(describe(StatusView{line1(), line2(), picture()}), describe(status));
    for (const std::string& fault : layout_faults(desktop.screen(), status)) {
        ADD_FAILURE() << describe(status) << ": " << fault;
    }
}

void HeadlessScreen::answer_boxes()
{
    // Waiting for idle after each press lets the program close that box, and perhaps open another,
    // before the next look.
    while (desktop.top_box()) {
        desktop.press_ok();
        ASSERT_TRUE(desktop.wait_idle());
    }
}

std::optional<int> HeadlessScreen::answer_until_end()
{
    // The limit is ten seconds of real time, so a program that hangs fails the scenario instead of
    // blocking the run. Boxes are pressed as they turn up, whatever their text; the caller
    // compares them afterwards.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < give_up) {
        desktop.wait_idle(std::chrono::milliseconds(500));
        if (desktop.top_box()) {
            desktop.press_ok();
        }
    }
    return wait_exit(std::chrono::seconds(1));
}

TEST_P(HeadlessScreen, Plays)
{
    const Scenario& s = GetParam();
    desktop.set_screen(kScreenWidth, kScreenHeight);
    // Made before the account is written, because the account needs its port.
    ScenarioServer server(s.conversations);
    if (s.story != Story::AccountDialog) {
        write_account(server.port(), kUser, kPassword);
    }
    create_and_show(s, server);
    // A failed ASSERT in a helper leaves only that helper, so the test has to stop itself here.
    if (HasFatalFailure()) {
        return;
    }
    const std::size_t created = s.creation_boxes.size();

    if (s.placement) {
        const auto f = desktop.frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->x, s.placement->x);
        EXPECT_EQ(f->y, s.placement->y);
        EXPECT_EQ(f->cx, 110);
        EXPECT_EQ(f->cy, 42);
    }

    switch (s.story) {
    case Story::CheckThenClose:
    case Story::AccountDialog:
        if (!s.settings_written) {
            break; // cancelled: the program is on its way to the end
        }
        // The status may need the clock to move, so it gets up to 20 virtual seconds.
        expect_status(*s.status, 20);
        expect_boxes(created, s.shown_boxes, "after the first check");
        answer_boxes();
        desktop.close_from_window_list();
        break;
    case Story::ClosesByItself:
    case Story::RejectedCommandLine:
        break;
    case Story::CloseWithABoxOpen:
        expect_status(*s.status);
        expect_boxes(created, s.shown_boxes, "after the first check");
        ASSERT_TRUE(desktop.top_box()) << "no box is open";
        desktop.close_from_window_list();
        break;
    case Story::DoubleClickIdle: {
        ASSERT_TRUE(desktop.wait_idle());
        desktop.double_click();
        ASSERT_TRUE(server.wait_connections(2)) << "the double click started no check";
        // The second conversation is held until release(), which keeps the status of a running
        // check in view long enough to be compared.
        expect_status(StatusView{"Test", "", ID_BMP_NEUTRAL});
        server.release();
        wait_probe_done();
        expect_status(*s.status);
        expect_boxes(created, s.shown_boxes, "after the double click");
        desktop.close_from_window_list();
        break;
    }
    case Story::DoubleClickWhileChecking: {
        desktop.double_click();
        ASSERT_TRUE(server.wait_connections(2)) << "the first double click started no check";
        ASSERT_TRUE(desktop.wait_idle());
        // This click meets a check still held by the server. Its handler waits on the virtual
        // clock, so the boxes are compared only after the two seconds have been moved on. The
        // connection count, taken once the check is released and done, shows that no third check
        // began.
        desktop.double_click();
        ASSERT_TRUE(desktop.advance(2000)); // the handler's wait for the running check
        ASSERT_TRUE(desktop.wait_idle());
        expect_boxes(created, s.shown_boxes, "after the double click while checking");
        answer_boxes();
        server.release();
        wait_probe_done();
        expect_status(*s.status);
        EXPECT_EQ(server.connections(), 2) << "the second double click started a check";
        desktop.close_from_window_list();
        break;
    }
    case Story::DestroyedByAnotherClient: {
        expect_status(*s.status);
        expect_boxes(created, s.shown_boxes, "after the first check");
        answer_boxes();
        // Taken before the window goes, so that a later repaint shows up as a higher count.
        const int presents = desktop.frame()->presents;
        desktop.destroy_by_another_client();
        const auto status = answer_until_end();
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_EQ(*status, s.exit_status);
        expect_boxes(created + s.shown_boxes.size(), s.end_boxes, "at the end");
        EXPECT_EQ(desktop.frame()->presents, presents) << "drawn into a window that is gone";
        // Leaves before the common ending below, having made its own checks of exit status and
        // boxes.
        return;
    }
    }

    const std::size_t before_end = created + (s.story == Story::CloseWithABoxOpen ? 0 : s.shown_boxes.size());
    const auto status = answer_until_end();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, s.exit_status);
    if (s.story == Story::CloseWithABoxOpen) {
        // The shown boxes were still open at the close, so the whole sequence is compared again,
        // with the end's boxes after them.
        std::vector<Box> all = s.shown_boxes;
        all.insert(all.end(), s.end_boxes.begin(), s.end_boxes.end());
        expect_boxes(created, all, "from the first check to the end");
    } else {
        expect_boxes(before_end, s.end_boxes, "at the end");
    }
    EXPECT_TRUE(desktop.frame() && desktop.frame()->shown) << "the window was never shown";
    server.expect_account_kept(s, kSettingsFile);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessScreen, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores.
                             return test_name(info.param);
                         });

} // namespace
} // namespace screen
