// The whole program on the headless desktop: start-up, placement, the rejected command line,
// start-up failures, and the end through WM_CLOSE.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/status.h"
#include "program_fixture.h"

namespace {

using headless::Call;
using headless::Fault;

class Lifecycle : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        desktop.set_screen(1280, 1024);
        write_account(closed_port());
    }
};

TEST_F(Lifecycle, WithoutArgumentsTheWindowSitsInTheTopRightCorner)
{
    start_shown();
    auto f = desktop.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, "Yotra 3.5, 27.3.97");
    EXPECT_TRUE(f->tasklist);
    EXPECT_TRUE(f->shown);
    EXPECT_EQ(f->x, 1280 - 110);
    EXPECT_EQ(f->y, 1024 - 42);
    EXPECT_EQ(f->cx, 110);
    EXPECT_EQ(f->cy, 42);
    EXPECT_EQ(intervall, 600u);
    EXPECT_EQ(mail, 1);
    EXPECT_EQ(verbose, 0);
    EXPECT_TRUE(desktop.boxes().empty());

    desktop.close_from_window_list();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.frame()->destroyed);
}

TEST_F(Lifecycle, ZeroPositionsPutTheWindowInTheLowerLeftCorner)
{
    start_shown({"-x=0", "-y=0"});
    EXPECT_EQ(desktop.frame()->x, 0);
    EXPECT_EQ(desktop.frame()->y, 0);
}

TEST_F(Lifecycle, ARejectedCommandLineShowsTheUsageAndEndsAfterCreation)
{
    start({"-q"});
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->owner, 0u); // during creation there is no frame yet
    EXPECT_NE(box->text.find("Syntax: yotra [-m] [-t=n] [-x=n][-y=n]"), std::string::npos);
    desktop.press_ok();
    // Creation goes on (the waits, the first check), the window is shown, then the loop ends.
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.frame()->shown);
    EXPECT_EQ(desktop.boxes().size(), 1u);
}

std::string call_name(const ::testing::TestParamInfo<Call>& info)
{
    static const char* const names[] = {"WinInitialize", "WinCreateMsgQueue", "WinRegisterClass",
                                        "WinCreateStdWindow", "WinSetWindowPos"};
    return names[static_cast<int>(info.param)];
}

class StartupFailure : public Lifecycle, public ::testing::WithParamInterface<Call> {};

TEST_P(StartupFailure, EndsAtOnceWithMinusOneAndNoMessage)
{
    desktop.fail(GetParam(), Fault{});
    start();
    if (GetParam() == Call::WinSetWindowPos) {
        // It comes after creation, whose waits need the clock.
        ASSERT_TRUE(desktop.advance(2000));
        wait_probe_done();
        ASSERT_TRUE(desktop.advance(2000));
    }
    EXPECT_EQ(wait_exit(), -1);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_TRUE(desktop.beeps().empty());
}

INSTANTIATE_TEST_SUITE_P(EachCall, StartupFailure,
                         ::testing::Values(Call::WinInitialize, Call::WinCreateMsgQueue,
                                           Call::WinRegisterClass, Call::WinCreateStdWindow,
                                           Call::WinSetWindowPos),
                         call_name);

TEST_F(Lifecycle, NoDesktopEndsWithMinusOne)
{
    desktop.set_open_fails(true);
    start();
    EXPECT_EQ(wait_exit(), -1);
    EXPECT_FALSE(desktop.frame());
}

TEST_F(Lifecycle, CloseWithAnEmptyMessageShowsNothing)
{
    start_shown();
    desktop.close_from_window_list();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.boxes().empty());
}

TEST_F(Lifecycle, CloseShowsAPendingMessageFirstOwnedByTheFrame)
{
    start_shown();
    set_msg("Kein +OK vom Server, sondern:\n-ERR go away");
    desktop.close_from_window_list();
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Kein +OK vom Server, sondern:\n-ERR go away");
    EXPECT_EQ(box->owner, desktop.frame()->frame);
    // It waits for the user: the window thread blocks in the box's loop with nothing to do. A
    // program that went on to its end would count as idle too, but only after it had destroyed
    // its window.
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_FALSE(ended());
    EXPECT_FALSE(desktop.frame()->destroyed);
    EXPECT_TRUE(desktop.top_box());
    desktop.press_ok();
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(Lifecycle, TicksAndRepaintsGoOnWhileABoxIsOpen)
{
    start_shown({"-v"});
    // The first check failed to connect; with -v the repaint after it shows the message.
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Connect verweigert");
    const int before = count;
    ASSERT_TRUE(desktop.advance(3000));
    EXPECT_EQ(count, before + 3);
    const int presents = desktop.frame()->presents;
    desktop.uncover();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_GT(desktop.frame()->presents, presents);
    // That repaint shows the still pending message once more, on top of the first box.
    auto second = desktop.wait_box(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "Connect verweigert");
}

} // namespace
