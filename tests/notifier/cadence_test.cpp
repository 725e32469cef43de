// When checks start on their own: the first during window creation, then one every
// `intervall` handled ticks after the start of the previous one, however long that one ran.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

TEST_F(ProgramTest, TheFirstCheckRunsDuringCreationBeforeTheWindowIsShown)
{
    pop3::Peer peer(answers(0));
    write_account(peer.port(), kUser, kPass);
    start();

    // Creation is in its first wait: the timer runs, "Test" is set, no probe yet.
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(line1(), "Test");
    EXPECT_EQ(line2(), "");
    EXPECT_EQ(picture(), ID_BMP_NEUTRAL);
    EXPECT_EQ(t_id, 0u);
    EXPECT_EQ(count, 0);

    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_NE(t_id, 0u);
    EXPECT_NE(t_id, kNoThread);
    ASSERT_TRUE(peer.wait_for_connections(1));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"no\" / \"mail\" picture 101");
    ASSERT_TRUE(desktop.frame());
    EXPECT_FALSE(desktop.frame()->placed) << "the window was placed before creation ended";

    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([&] { return desktop.frame()->shown; }));
    EXPECT_EQ(peer.connections(), 1);
}

struct Cadence {
    const char* name;
    std::vector<std::string> arguments;
    int interval;
};

void PrintTo(const Cadence& c, std::ostream* os)
{
    *os << c.name;
}

class PeriodicStart : public ProgramTest, public ::testing::WithParamInterface<Cadence> {};

// The probe started second runs for more than ten ticks and ends by itself; the start after
// it still comes `interval` ticks after its start, not after its end.
TEST_P(PeriodicStart, ComesIntervalHandledTicksAfterThePreviousStart)
{
    const int interval = GetParam().interval;
    // The second check runs until the test lets it go on.
    pop3::Peer peer({answers(0), pop3::held(answers(3)), answers(1), answers(2)});
    write_account(peer.port(), kUser, kPass);
    start_shown(GetParam().arguments);
    ASSERT_EQ(intervall, static_cast<ULONG>(interval));
    // The first tick, owed since creation (the window thread was held in its waits), has been
    // handled as the loop began.
    ASSERT_EQ(count, 1);
    TID previous = t_id;

    ASSERT_TRUE(ticks(interval - 2));
    EXPECT_EQ(t_id, previous) << "a check started before its time";
    EXPECT_EQ(count, interval - 1);
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, previous) << "no check started on tick " << interval;
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(peer.wait_for_holding(1));
    previous = t_id;

    ASSERT_TRUE(ticks(10));
    ASSERT_EQ(nolp_on, 1) << "the held check ended; it must still run after ten ticks";
    EXPECT_EQ(count, 10);
    peer.release();
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\" 3\" / \"mails\" picture 100");
    EXPECT_EQ(count, 10) << "a check that ended by itself reset the count";

    ASSERT_TRUE(ticks(interval - 11));
    EXPECT_EQ(t_id, previous) << "the next start was counted from the end of the check";
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, previous);
    ASSERT_TRUE(peer.wait_for_connections(3));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
    previous = t_id;

    ASSERT_TRUE(ticks(interval - 1));
    EXPECT_EQ(t_id, previous);
    ASSERT_TRUE(ticks(1));
    EXPECT_NE(t_id, previous);
    ASSERT_TRUE(peer.wait_for_connections(4));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(shown(), "\" 2\" / \"mails\" picture 100");
    EXPECT_EQ(peer.connections(), 4);
}

INSTANTIATE_TEST_SUITE_P(Intervals, PeriodicStart,
                         ::testing::Values(Cadence{"default", {}, 600}, Cadence{"t31", {"-t=31"}, 31},
                                           Cadence{"t45_verbose", {"-t=45", "-v"}, 45}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only testing the connection changes what a check does, not when it runs.
TEST_F(ProgramTest, WithOnlyTheConnectionTestedChecksRunOnTheSameCadence)
{
    pop3::Peer peer(pop3::Script{pop3::stay_silent()});
    write_account(peer.port(), kUser, kPass);
    start_shown({"-m", "-t=31"});
    EXPECT_EQ(shown(), "\"Net\" / \"up\" picture 103");
    for (int check = 2; check <= 4; ++check) {
        const TID previous = t_id;
        ASSERT_TRUE(ticks_until_count(30));
        EXPECT_EQ(t_id, previous);
        ASSERT_TRUE(ticks(1));
        EXPECT_NE(t_id, previous);
        ASSERT_TRUE(peer.wait_for_connections(check));
        EXPECT_TRUE(peer.wait_for_client_close(check - 1));
        ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
        EXPECT_EQ(shown(), "\"Net\" / \"up\" picture 103");
    }
    for (int connection = 0; connection < peer.connections(); ++connection) {
        EXPECT_TRUE(peer.received(connection).empty()) << "with -m nothing is sent";
    }
}

} // namespace
