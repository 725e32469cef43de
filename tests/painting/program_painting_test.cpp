// The running notifier as the user sees it: the window's pixels after each status, the
// pending message after every repaint, and the ends that failed painting calls lead to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "pop3_peer.h"
#include "program_fixture.h"
#include "reference_drawing.h"

namespace {

using headless::Call;
using headless::Fault;
using namespace std::chrono_literals;

constexpr std::uint32_t kWindowColour = 0xD4D0C8;

pop3::Script login(const std::string& reply)
{
    return {pop3::send_line("+OK POP3 server ready"), pop3::expect_line(), pop3::send_line("+OK"),
            pop3::expect_line(), pop3::send_bytes(reply)};
}

class ProgramPainting : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        desktop.set_system_window_colour(kWindowColour);
    }
    void TearDown() override
    {
        // A check still talking to the peer ends when the peer goes.
        if (peer) {
            peer->stop();
        }
        ProgramTest::TearDown();
    }
    void serve(std::vector<pop3::Script> scripts)
    {
        peer = std::make_unique<pop3::Peer>(std::move(scripts));
        write_account(peer->port(), "alice", "secret");
    }
    static pmcore::Raster uncovered(std::uint32_t colour = kWindowColour)
    {
        return pmcore::Raster(110, 42, colour);
    }
    // Waits (bounded) until the window shows `want`.
    ::testing::AssertionResult shows(const pmcore::Raster& want)
    {
        if (eventually([&] { return raster_differences(desktop.screen(), want).empty(); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << raster_differences(desktop.screen(), want);
    }

    std::unique_ptr<pop3::Peer> peer;
};

TEST_F(ProgramPainting, RightAfterStartTheNeutralPictureAndTestAreShownInsideTheFrame)
{
    serve({{pop3::stay_silent()}}); // the first check hangs: its status never comes
    start();
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(peer->wait_for_connections(1));
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([&] { return desktop.frame() && desktop.frame()->shown; }));
    ASSERT_TRUE(desktop.wait_idle());
    const pmcore::Raster want = reference_window(uncovered(), "Test", "", ID_BMP_NEUTRAL);
    EXPECT_TRUE(shows(want));

    // Spelled out: the frame, the picture's corners, the columns left to the window colour.
    const pmcore::Raster screen = desktop.screen();
    const pictures::Picture neutral = picture_source(kStoredPictures[3]);
    for (int x = 0; x < 110; ++x) {
        EXPECT_EQ(screen.at(x, 0), kBlack);
        EXPECT_EQ(screen.at(x, 41), kBlack);
    }
    for (int y = 0; y < 42; ++y) {
        EXPECT_EQ(screen.at(0, y), kBlack);
        EXPECT_EQ(screen.at(109, y), kBlack);
    }
    EXPECT_EQ(screen.at(1, 1), neutral.colour_at(0, 39).rgb());
    EXPECT_EQ(screen.at(40, 40), neutral.colour_at(39, 0).rgb());
    for (int y = 1; y <= 40; ++y) {
        for (int x = 41; x <= 44; ++x) {
            EXPECT_EQ(screen.at(x, y), kWindowColour) << x << "," << y;
        }
    }

    // The watchdog's "time" / "out" replaces it on the fifteenth tick.
    ASSERT_TRUE(desktop.advance(16000));
    EXPECT_TRUE(shows(reference_window(want, "time", "out", ID_BMP_FAULT)));
}

TEST_F(ProgramPainting, ACountOfFiveIsABlankAndAFiveOverMails)
{
    serve({login("+OK alice has 5 messages (4711 octets)\r\n")});
    start_shown();
    EXPECT_TRUE(shows(reference_window(uncovered(), " 5", "mails", ID_BMP_MAIL)));
    // The blank is drawn as a character: a white cell in front of the 5, from 4 rows below
    // the baseline at 27 to the cell's top.
    const pmcore::Raster screen = desktop.screen();
    for (int y = 23; y < 37; ++y) {
        for (int x = 46; x < 50; ++x) {
            EXPECT_EQ(screen.at(x, y), kWhite) << x << "," << y;
        }
    }
}

// Each double click shows "Test" on one line first, then the check's result; every status
// has to wipe what the one before left. Each clicked check is held until "Test" is seen.
TEST_F(ProgramPainting, ShorterLinesAndLayoutSwitchesLeaveNothingBehind)
{
    serve({login("+OK alice has 123 messages\r\n"), pop3::held(login("+OK alice has 1 message\r\n")),
           pop3::held(login("+OK welcome\r\n")), pop3::held(login("+OK alice has 0 messages\r\n")),
           pop3::held(login("+OK alice has 7 messages\r\n"))});
    start_shown();
    pmcore::Raster want = reference_window(uncovered(), "123", "mails", ID_BMP_MAIL);
    ASSERT_TRUE(shows(want));
    struct Step {
        const char* line1;
        const char* line2;
        int picture;
    };
    const Step steps[] = {
        {"one", "mail", ID_BMP_MAIL},
        {"server", "refused", ID_BMP_NEUTRAL},
        {"no", "mail", ID_BMP_NOMAIL},
        {" 7", "mails", ID_BMP_MAIL},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.line1) + " / " + step.line2);
        desktop.double_click();
        want = reference_window(want, "Test", "", ID_BMP_NEUTRAL);
        ASSERT_TRUE(shows(want));
        peer->release();
        wait_probe_done();
        ASSERT_TRUE(desktop.wait_idle());
        want = reference_window(want, step.line1, step.line2, step.picture);
        ASSERT_TRUE(shows(want));
    }
}

TEST_F(ProgramPainting, UncoveringShowsTheWindowColourWhereNothingIsDrawn)
{
    write_account(closed_port());
    start_shown();
    ASSERT_TRUE(shows(reference_window(uncovered(), "Net", "down", ID_BMP_FAULT)));
    desktop.set_system_window_colour(0x336699);
    desktop.uncover();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(shows(reference_window(uncovered(0x336699), "Net", "down", ID_BMP_FAULT)));
    const pmcore::Raster screen = desktop.screen();
    for (int y = 1; y <= 40; ++y) {
        for (int x = 41; x <= 44; ++x) {
            EXPECT_EQ(screen.at(x, y), 0x336699u) << x << "," << y;
        }
    }
}

TEST_F(ProgramPainting, APendingMessageFollowsEveryRepaintWithTheNewStatusBehindIt)
{
    write_account(closed_port());
    start_shown({"-v"});
    const pmcore::Raster want = reference_window(uncovered(), "Net", "down", ID_BMP_FAULT);
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Connect verweigert");
    EXPECT_EQ(raster_differences(desktop.screen(), want), "") << "drawn before the box opened";
    desktop.press_ok();

    // Any repaint before the next check shows the message again.
    desktop.uncover();
    box = desktop.wait_box(1);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Connect verweigert");
    desktop.press_ok();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(desktop.boxes().size(), 2u);

    // A repaint without a pending message shows none.
    set_msg("");
    desktop.uncover();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(shows(want));
    EXPECT_EQ(desktop.boxes().size(), 2u);
}

// After a greeting without "+OK" the close handling shows the message, and the repaint that
// the check asked for, handled while that box is open, shows it a second time.
TEST_F(ProgramPainting, ABadGreetingShowsItsMessageFromTheCloseAndFromTheRepaint)
{
    serve({{pop3::send_line("-ERR go away")}});
    start();
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    auto first = desktop.wait_box(0);
    ASSERT_TRUE(first);
    auto second = desktop.wait_box(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->text, "Kein +OK vom Server, sondern:\n-ERR go away");
    EXPECT_EQ(second->text, first->text);
    desktop.press_ok();
    desktop.press_ok();
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(ProgramPainting, ARepaintWithoutPresentationSpaceIsReportedAndEndsTheProgram)
{
    write_account(closed_port());
    start_shown({"-v"});
    ASSERT_TRUE(desktop.wait_box(0));
    desktop.press_ok();
    ASSERT_TRUE(desktop.wait_idle());
    const pmcore::Raster before = desktop.screen();
    const int presents = desktop.frame()->presents;

    desktop.fail(Call::WinBeginPaint, {true, true, 0}, 1);
    desktop.uncover();
    auto report = desktop.wait_box(1);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text.rfind("Error\nWinBeginPaint(): 0x", 0), 0u) << report->text;
    EXPECT_EQ(desktop.frame()->presents, presents) << "nothing drawn";
    EXPECT_EQ(raster_differences(desktop.screen(), before), "");
    desktop.press_ok();

    // The pending message is not shown by the failed repaint, but by the close handling.
    auto pending = desktop.wait_box(2);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->text, "Connect verweigert");
    desktop.press_ok();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.boxes().size(), 3u);
}

} // namespace
