// Failed waits, thread starts and kills of the scheduler: each is reported in its own words,
// the handler finishes its steps, and the program ends once the user has read the report.
#include <gtest/gtest.h>

#include <functional>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using headless::Call;
using headless::Fault;

constexpr Fault kFault{.fail = true, .with_error_info = false, .rc = 95};

class FailureReport : public ProgramTest {
  public:
    // Where a failure is made to happen: `reach` runs the program up to the failing call
    // (arming the fault at the right moment) and leaves the report open.
    struct Place {
        const char* name;
        std::vector<pop3::Script> scripts;
        std::function<void(FailureReport&, pop3::Peer&)> reach;
        const char* report;
        bool during_creation;
        std::function<void(FailureReport&, pop3::Peer&)> while_open; // checks with the report open
    };

    static std::vector<Place> places();

  protected:
    // The report is the only box; it stays until the user closes it, then the program ends.
    void expect_report_then_end(const Place& place, pop3::Peer& peer)
    {
        auto box = desktop.wait_box(0);
        ASSERT_TRUE(box) << "no report";
        ASSERT_TRUE(desktop.wait_idle());
        EXPECT_EQ(box->text, place.report);
        EXPECT_EQ(box->title, "Yotra 3.5, 27.3.97");
        if (place.during_creation) {
            EXPECT_EQ(box->owner, 0u);
        } else {
            EXPECT_EQ(box->owner, desktop.frame()->frame);
        }
        if (place.while_open) {
            place.while_open(*this, peer);
        }
        EXPECT_FALSE(wait_exit(100ms)) << "the program ended before the report was read";
        desktop.press_ok();
        if (place.during_creation) {
            // Creation goes on to its end, the window is shown, then the quit request is met.
            ASSERT_TRUE(desktop.advance(4000));
        }
        EXPECT_EQ(wait_exit(), 0);
        EXPECT_EQ(desktop.boxes().size(), 1u);
    }
};

std::vector<FailureReport::Place> FailureReport::places()
{
    const char* const kSleepReport = "DosError 95\nDosSleep():\nNo ErrorInfo available";
    const char* const kStartReport = "Error\n_beginthread():\nNo ErrorInfo available";
    auto no_probe_started = [](FailureReport&, pop3::Peer& peer) {
        EXPECT_EQ(t_id, kNoThread);
        EXPECT_EQ(nolp_on, 0) << "a check that never started counts as running";
        EXPECT_FALSE(peer.wait_for_connections(peer.connections() + 1, 200ms));
    };
    return {
        {"first_wait_at_creation",
         {answers(0)},
         [](FailureReport& t, pop3::Peer&) {
             t.desktop.fail(Call::DosSleep, kFault);
             t.start();
         },
         kSleepReport,
         true,
         [](FailureReport&, pop3::Peer& peer) {
             EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
             EXPECT_EQ(peer.connections(), 0) << "the check started before the first wait";
         }},
        {"second_wait_at_creation",
         {answers(0)},
         [](FailureReport& t, pop3::Peer&) {
             t.start();
             ASSERT_TRUE(t.desktop.wait_idle()); // in the first wait, which went well
             t.desktop.fail(Call::DosSleep, kFault);
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kSleepReport,
         true,
         [](FailureReport&, pop3::Peer& peer) {
             EXPECT_TRUE(peer.wait_for_connections(1)) << "the first check was not started";
         }},
        {"start_at_creation",
         {answers(0)},
         [](FailureReport& t, pop3::Peer&) {
             t.desktop.fail(Call::BeginThread, kFault);
             t.start();
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kStartReport,
         true,
         no_probe_started},
        {"periodic_start",
         {answers(0)},
         [](FailureReport& t, pop3::Peer&) {
             t.start_shown({"-t=31"});
             t.desktop.fail(Call::BeginThread, kFault);
             ASSERT_TRUE(t.ticks_until_count(31));
         },
         kStartReport,
         false,
         [=](FailureReport& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"no\" / \"mail\" picture 101");
         }},
        {"double_click_while_idle",
         {answers(0)},
         [](FailureReport& t, pop3::Peer&) {
             t.start_shown({"-t=31"});
             t.desktop.fail(Call::BeginThread, kFault);
             t.desktop.double_click();
         },
         kStartReport,
         false,
         [=](FailureReport& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
         }},
        {"double_click_after_the_wait",
         {answers(0), answers_slowly(1, 1000ms)},
         [](FailureReport& t, pop3::Peer& peer) {
             t.start_shown({"-t=31"});
             ASSERT_TRUE(t.ticks_until_count(31));
             ASSERT_TRUE(peer.wait_for_connections(2));
             t.desktop.double_click();
             ASSERT_TRUE(t.desktop.wait_idle());
             ASSERT_EQ(nolp_on, 1) << "the click did not find the check running";
             ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
             t.desktop.fail(Call::BeginThread, kFault);
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kStartReport,
         false,
         [=](FailureReport& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
         }},
    };
}

class FailedCall : public FailureReport, public ::testing::WithParamInterface<FailureReport::Place> {};

void PrintTo(const FailureReport::Place& p, std::ostream* os)
{
    *os << p.name;
}

TEST_P(FailedCall, IsReportedAndEndsTheProgram)
{
    const Place& place = GetParam();
    pop3::Peer peer(place.scripts);
    write_account(peer.port(), kUser, kPass);
    place.reach(*this, peer);
    if (HasFatalFailure()) {
        return;
    }
    expect_report_then_end(place, peer);
}

INSTANTIATE_TEST_SUITE_P(EachPlace, FailedCall, ::testing::ValuesIn(FailureReport::places()),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_FALSE(wait_exit(100ms));
    desktop.press_ok();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.boxes().size(), 1u);

    // The probe that was not killed ends when its server goes away.
    peer.stop();
    EXPECT_TRUE(probes_ended());
}

} // namespace
