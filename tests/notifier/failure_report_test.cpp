// A failed kill of a hung check. (Failed waits and thread starts are in the table of every
// failed call, tests/faults/report_test.cpp.)
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using headless::Call;
using headless::Fault;

constexpr Fault kFault{.fail = true, .with_error_info = false, .rc = 95};

class FailureReport : public ProgramTest {};

// The probe that could not be killed counts as gone all the same: "time" / "out" is on display
// before the report, and the ticks that go on while the report is open do not try again.
TEST_F(FailureReport, AFailedKillIsReportedAfterTheTimeOutIsShown)
{
    pop3::Peer peer({answers(0), pop3::Script{pop3::stay_silent()}});
    write_account(peer.port(), kUser, kPass);
    start_shown({"-t=31"});
    ASSERT_TRUE(ticks_until_count(31));
    ASSERT_TRUE(peer.wait_for_connections(2));
    // Armed twice: a second attempt at the same probe would show a second report.
    desktop.fail(Call::DosKillThread, kFault, 2);
    ASSERT_TRUE(ticks(14));
    EXPECT_EQ(nolp_on, 1);
    const int presents = desktop.frame()->presents;

    ASSERT_TRUE(ticks(1));
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "DosError 95\nDosKillThread():\nNo ErrorInfo available");
    EXPECT_EQ(box->owner, desktop.frame()->frame);
    EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
    EXPECT_EQ(nolp_on, 0);
    EXPECT_GT(desktop.frame()->presents, presents) << "\"time\" / \"out\" was not painted behind the report";

    ASSERT_TRUE(ticks(20));
    EXPECT_EQ(desktop.boxes().size(), 1u) << "the same probe was killed again";
    EXPECT_FALSE(peer.record(1).client_closed) << "the kill failed, yet the connection was closed";
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_FALSE(ended()) << "the program ended before the report was read";
    desktop.press_ok();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.boxes().size(), 1u);

    // The probe that was not killed ends when its server goes away.
    peer.stop();
    EXPECT_TRUE(probes_ended());
}

} // namespace
