// A double click starts a check at once: right away when none runs, after a two-second wait
// when one does and has ended by then, and not at all when it still runs.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using pop3::stay_silent;

TEST_F(ProgramTest, DoubleClickWhileIdleShowsTestAndStartsACheckAndTheIntervalAnew)
{
    // The clicked check runs until the test lets it go on.
    pop3::Peer peer({answers(0), pop3::held(answers(4)), answers(1)});
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31"});
    ASSERT_TRUE(ticks(20));
    const TID before = t_id;
    const int presents = desktop.frame()->presents;

    desktop.double_click();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
    EXPECT_NE(t_id, before);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nolp_on, 1);
    const int painted_test = desktop.frame()->presents;
    EXPECT_GT(painted_test, presents) << "\"Test\" was not painted at once";
    ASSERT_TRUE(peer.wait_for_holding(1));
    peer.release();
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\" 4\" / \"mails\" picture 100");
    // Its repaint request reached the window through the hand-off cell.
    EXPECT_TRUE(eventually([&] { return desktop.frame()->presents > painted_test; }));

    // 31 ticks from the click, not from the start before it.
    const TID clicked = t_id;
    ASSERT_TRUE(ticks(30));
    EXPECT_EQ(t_id, clicked);
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, clicked);
    ASSERT_TRUE(peer.wait_for_connections(3));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
}

struct StillRunning {
    const char* name;
    std::vector<std::string> arguments;
    bool box;
};

void PrintTo(const StillRunning& s, std::ostream* os)
{
    *os << s.name;
}

class DoubleClickOnARunningCheck : public ProgramTest, public ::testing::WithParamInterface<StillRunning> {};

TEST_P(DoubleClickOnARunningCheck, ThatStillRunsChangesNothing)
{
    pop3::Peer peer({answers(0), pop3::Script{stay_silent()}});
    write_account(peer.port(), kUser, kPass);
    start_shown(GetParam().arguments);
    ASSERT_TRUE(ticks_until_count(31));
    const TID running = t_id;
    ASSERT_TRUE(peer.wait_for_connections(2));
    ASSERT_TRUE(ticks(5));
    const int presents = desktop.frame()->presents;
    const std::size_t starts = thread_starts();

    desktop.double_click();
    ASSERT_TRUE(desktop.wait_idle()); // the window thread waits its two seconds
    ASSERT_TRUE(desktop.advance(2000));
    if (GetParam().box) {
        auto box = desktop.wait_box(0);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, "nolp() noch unterwegs");
        EXPECT_EQ(box->owner, desktop.frame()->frame);
        desktop.press_ok();
        ASSERT_TRUE(desktop.wait_idle());
    }
    EXPECT_EQ(desktop.boxes().size(), GetParam().box ? 1u : 0u);
    EXPECT_EQ(t_id, running);
    EXPECT_EQ(nolp_on, 1);
    EXPECT_EQ(shown(), "\"no\" / \"mail\" picture 101");
    EXPECT_EQ(desktop.frame()->presents, presents);
    // The count ran on; the thread blocked for two seconds handles one tick for them.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(thread_starts(), starts) << "a second check was started";

    // The kill still comes on the 15th tick after the start.
    ASSERT_TRUE(ticks(8));
    EXPECT_EQ(nolp_on, 1);
    ASSERT_TRUE(ticks(1));
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_TRUE(peer.wait_for_client_close(1));
}

INSTANTIATE_TEST_SUITE_P(Verbosity, DoubleClickOnARunningCheck,
                         ::testing::Values(StillRunning{"quiet", {"-t=31"}, false},
                                           StillRunning{"verbose", {"-t=31", "-v"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, DoubleClickOnACheckThatEndsWithinTheWaitStartsAnotherAndKeepsItsResult)
{
    // The second check is held until the click has found it running; the third one until
    // the test has seen what is displayed before it writes.
    pop3::Peer peer({answers(0), pop3::held(answers(1)), pop3::held(answers(7))});
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31", "-v"});
    ASSERT_TRUE(ticks_until_count(31));
    ASSERT_TRUE(peer.wait_for_holding(1));
    ASSERT_TRUE(ticks(3));
    const TID ending = t_id;

    desktop.double_click();
    ASSERT_TRUE(desktop.wait_idle());
    ASSERT_EQ(shown(), "\"no\" / \"mail\" picture 101") << "the click did not find the check running";
    peer.release(); // it ends while the window thread waits
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
    EXPECT_EQ(t_id, ending);

    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_NE(t_id, ending) << "no check was started after the wait";
    EXPECT_EQ(nolp_on, 1);
    EXPECT_EQ(count, 1); // set to 0 at the start; the tick owed for the wait came after
    ASSERT_TRUE(peer.wait_for_holding(1));
    // The ended check's result stays, painted, until the new one writes its own.
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
    peer.release();
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\" 7\" / \"mails\" picture 100");
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_EQ(peer.connections(), 3);
}

// A click right after a start, before the new thread has run at all, must not find the check
// idle: the second click waits, finds it still running and starts nothing.
TEST_F(ProgramTest, DoubleClickRightAfterAStartStartsNoSecondCheck)
{
    constexpr int kRounds = 8;
    std::vector<pop3::Script> scripts{answers(0)};
    for (int round = 0; round < kRounds; ++round) {
        scripts.push_back({stay_silent()});
    }
    pop3::Peer peer(scripts);
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31"});
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::size_t starts = thread_starts();
        desktop.double_click();
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        ASSERT_TRUE(desktop.advance(2000));
        EXPECT_EQ(thread_starts(), starts + 1) << "a second check runs beside the first";
        ASSERT_TRUE(peer.wait_for_connections(round + 1));
        // The one check there is is the one the watchdog ends.
        ASSERT_TRUE(ticks(14));
        EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
        EXPECT_TRUE(peer.wait_for_client_close(round));
        ASSERT_TRUE(probes_ended());
    }
    EXPECT_EQ(peer.connections(), kRounds + 1);
}

} // namespace
