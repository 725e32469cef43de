// Every failed call that the program reports, at every place it is made, with the report shown
// and with no box to show it in. Either way the user gets exactly one sign of it (the report,
// or one beep of 1000 Hz for 200 ms instead), the handler finishes its steps (what the window
// shows, which checks ran), the program ends once the user has read the report, the settings
// file is left as it was with nothing beside it, and no thread or descriptor of the program
// outlives it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

constexpr Fault kWindowFault{.fail = true, .with_error_info = true, .rc = 0};
constexpr Fault kControlFault{.fail = true, .with_error_info = false, .rc = 95};

class Report;
using Check = std::function<void(Report&, pop3::Peer&)>;

struct Place {
    const char* name;
    // Scripts of the peer's connections; the last one serves every later connection.
    std::vector<pop3::Script> scripts;
    // Runs the program up to the failing call, with the fault armed at the right moment.
    Check reach;
    // The report's beginning (window-system reports end with the system's own text).
    std::string report;
    // While the window is created the report has no owner; creation goes on to its end.
    bool during_creation;
    // What holds while the report is open, and after the program has ended.
    Check while_open{};
    Check after_end{};
};

class Report : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Place, bool>> {
  public:
    static std::vector<Place> places();

    // Makes the next thread start fail, and remembers how many threads had started by then.
    void fail_next_start()
    {
        starts_at_fault = thread_starts();
        desktop.fail(Call::BeginThread, kControlFault);
    }
    std::size_t starts_at_fault = 0;
};

std::vector<Place> Report::places()
{
    // Creation stops at the failed load: the pictures before it are there, none after it, no
    // check was started and no status was ever set.
    auto load_failure = [](ULONG id, Fault fault, int loaded) {
        return std::make_tuple(Check([id, fault](Report& t, pop3::Peer&) {
                                   t.desktop.fail(Call::GpiLoadBitmap, fault, 1, id);
                                   t.start();
                               }),
                               Check([loaded](Report&, pop3::Peer&) {
                                   for (int i = 0; i < 4; ++i) {
                                       EXPECT_EQ(bitmap[i] != 0, i < loaded) << "picture " << 100 + i;
                                   }
                               }),
                               Check([](Report&, pop3::Peer& peer) {
                                   EXPECT_EQ(peer.connections(), 0) << "a check was started";
                                   EXPECT_EQ(Report::picture(), 0) << "a status was set";
                               }));
    };
    auto no_probe_started = [](Report& t, pop3::Peer&) {
        EXPECT_EQ(t_id, kNoThread);
        EXPECT_EQ(nolp_on, 0) << "a check that never started counts as running";
        EXPECT_EQ(thread_starts(), t.starts_at_fault) << "a check was started after all";
    };
    const std::string kPaint = "Error\nWinBeginPaint(): 0x81050\n";
    const std::string kLoad = "Error\nGpiLoadBitmap(): 0x81050\n";
    const std::string kSleep = "DosError 95\nDosSleep():\nNo ErrorInfo available";
    const std::string kStart = "Error\n_beginthread():\nNo ErrorInfo available";
    std::vector<Place> table = {
        {"presentation_space_for_the_pictures",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.desktop.fail(Call::WinBeginPaint, kWindowFault);
             t.start();
         },
         kPaint,
         true,
         std::get<1>(load_failure(0, kWindowFault, 0)),
         std::get<2>(load_failure(0, kWindowFault, 0))},
        {"first_wait",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.desktop.fail(Call::DosSleep, kControlFault);
             t.start();
         },
         kSleep,
         true,
         [](Report&, pop3::Peer& peer) {
             EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
             EXPECT_EQ(peer.connections(), 0) << "the check started before the first wait";
         }},
        {"second_wait",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start();
             ASSERT_TRUE(t.desktop.wait_idle()); // in the first wait, which went well
             t.desktop.fail(Call::DosSleep, kControlFault);
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kSleep,
         true,
         [](Report&, pop3::Peer& peer) {
             EXPECT_TRUE(peer.wait_for_connections(1)) << "the first check was not started";
         }},
        {"thread_start_at_creation",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.fail_next_start();
             t.start();
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kStart,
         true,
         no_probe_started},
        {"periodic_thread_start",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown({"-t=31"});
             t.fail_next_start();
             ASSERT_TRUE(t.ticks_until_count(31));
         },
         kStart,
         false,
         [=](Report& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
         }},
        {"thread_start_on_double_click",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown();
             t.fail_next_start();
             t.desktop.double_click();
         },
         kStart,
         false,
         [=](Report& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"Test\" / \"\" picture 103");
         }},
        {"thread_start_on_double_click_after_the_wait",
         // The second check is held until the click has found it running.
         {answers(0), pop3::held(answers(1))},
         [](Report& t, pop3::Peer& peer) {
             t.start_shown({"-t=31"});
             ASSERT_TRUE(t.ticks_until_count(31));
             ASSERT_TRUE(peer.wait_for_holding(1));
             t.desktop.double_click();
             ASSERT_TRUE(t.desktop.wait_idle());
             ASSERT_EQ(nolp_on, 1) << "the click did not find the check running";
             peer.release();
             ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
             t.fail_next_start();
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kStart,
         false,
         [=](Report& t, pop3::Peer& peer) {
             no_probe_started(t, peer);
             EXPECT_EQ(shown(), "\"one\" / \"mail\" picture 100");
         }},
        {"kill_of_a_hung_check",
         {answers(1), {pop3::stay_silent()}},
         [](Report& t, pop3::Peer& peer) {
             t.start_shown({"-t=31"});
             ASSERT_TRUE(t.ticks_until_count(31));
             ASSERT_TRUE(peer.wait_for_connections(2));
             t.desktop.fail(Call::DosKillThread, kControlFault);
             ASSERT_TRUE(t.ticks(15));
         },
         "DosError 95\nDosKillThread():\nNo ErrorInfo available",
         false},
        {"presentation_space_for_a_repaint",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown();
             t.desktop.fail(Call::WinBeginPaint, kWindowFault);
             t.desktop.uncover();
         },
         kPaint,
         false},
    };
    const struct {
        const char* name;
        ULONG id;
        Fault fault;
        const char* report;
        int loaded;
    } pictures[] = {
        {"picture_100", ID_BMP_MAIL, kWindowFault, "Error\nGpiLoadBitmap(): 0x81050\n", 0},
        {"picture_101", ID_BMP_NOMAIL, kWindowFault, "Error\nGpiLoadBitmap(): 0x81050\n", 1},
        {"picture_102", ID_BMP_FAULT, kWindowFault, "Error\nGpiLoadBitmap(): 0x81050\n", 2},
        {"picture_103", ID_BMP_NEUTRAL, kWindowFault, "Error\nGpiLoadBitmap(): 0x81050\n", 3},
        {"picture_103_without_error_information", ID_BMP_NEUTRAL,
         Fault{.fail = true, .with_error_info = false, .rc = 0},
         "Error\nGpiLoadBitmap():\nNo ErrorInfo available", 3},
    };
    for (const auto& p : pictures) {
        auto [reach, while_open, after_end] = load_failure(p.id, p.fault, p.loaded);
        table.push_back({p.name, {answers(1)}, reach, p.report, true, while_open, after_end});
    }
    return table;
}

TEST_P(Report, IsTheOneSignTheUserGetsAndTheProgramEndsCleanly)
{
    const auto& [place, box_shown] = GetParam();
    auto peer = std::make_unique<pop3::Peer>(place.scripts);
    write_account(peer->port(), kUser, kPass);
    remember_folder();
    if (!box_shown) {
        desktop.fail_boxes(1);
    }
    place.reach(*this, *peer);
    if (HasFatalFailure()) {
        return;
    }

    if (box_shown) {
        auto box = desktop.wait_box(0);
        ASSERT_TRUE(box) << "no report";
        ASSERT_TRUE(desktop.wait_idle());
        EXPECT_EQ(box->text.substr(0, place.report.size()), place.report) << box->text;
        EXPECT_EQ(std::count(box->text.begin(), box->text.end(), '\n'), 2)
            << "not three lines: " << box->text;
        EXPECT_EQ(box->title, "Yotra 3.5, 27.3.97");
        EXPECT_EQ(box->owner, place.during_creation ? 0u : desktop.frame()->frame);
        EXPECT_TRUE(desktop.beeps().empty()) << "a shown report beeped";
        if (place.while_open) {
            place.while_open(*this, *peer);
        }
        // The window thread waits in the report's loop, not on its way out.
        ASSERT_TRUE(desktop.wait_idle());
        EXPECT_FALSE(ended()) << "the program ended before the report was read";
        desktop.press_ok();
    } else {
        ASSERT_TRUE(eventually([&] { return desktop.box_calls() == 1; })) << "no report was tried";
        ASSERT_TRUE(eventually([&] { return desktop.beeps().size() == 1; })) << "no beep for the lost report";
        EXPECT_EQ(desktop.beeps()[0].frequency, 1000u);
        EXPECT_EQ(desktop.beeps()[0].duration_ms, 200u);
        EXPECT_TRUE(desktop.boxes().empty());
    }

    // A failure during creation lets creation run to its end (its waits need the clock), the
    // window is shown, then the quit request is met.
    for (int i = 0; i < 4 && !ended(); ++i) {
        ASSERT_TRUE(desktop.advance(2000));
    }
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.box_calls(), 1) << "more than the one report";
    EXPECT_EQ(desktop.beeps().size(), box_shown ? 0u : 1u);
    if (place.after_end) {
        place.after_end(*this, *peer);
    }
    EXPECT_TRUE(folder_unchanged());
    peer->stop();
    EXPECT_TRUE(at_rest());
}

INSTANTIATE_TEST_SUITE_P(EveryFailedCall, Report,
                         ::testing::Combine(::testing::ValuesIn(Report::places()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_shown" : "_lost_to_a_beep");
                         });

} // namespace
