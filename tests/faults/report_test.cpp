// Every failed call that the program reports, with the report shown and with no box to show
// it in. Either way the user gets exactly one sign of it (the report, or one beep of 1000 Hz for
// 200 ms instead), the program ends as the failure asks, the settings file is left as it was
// with nothing beside it, and no thread or descriptor of the program outlives it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

constexpr Fault kWindowFault{.fail = true, .with_error_info = true, .rc = 0};
constexpr Fault kControlFault{.fail = true, .with_error_info = false, .rc = 95};

class Report;

struct Place {
    const char* name;
    // Scripts of the peer's connections; the last one serves every later connection.
    std::vector<pop3::Script> scripts;
    // Runs the program up to the failing call, with the fault armed at the right moment.
    std::function<void(Report&, pop3::Peer&)> reach;
    // The report's beginning (window-system reports end with the system's own text).
    std::string report;
};

void PrintTo(const Place& p, std::ostream* os)
{
    *os << p.name;
}

class Report : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Place, bool>> {
  public:
    static std::vector<Place> places();
};

std::vector<Place> Report::places()
{
    auto picture = [](ULONG id) {
        return [id](Report& t, pop3::Peer&) {
            t.desktop.fail(Call::GpiLoadBitmap, kWindowFault, 1, id);
            t.start();
        };
    };
    const std::string kPaint = "Error\nWinBeginPaint(): 0x81050\n";
    const std::string kLoad = "Error\nGpiLoadBitmap(): 0x81050\n";
    const std::string kSleep = "DosError 95\nDosSleep():\nNo ErrorInfo available";
    const std::string kStart = "Error\n_beginthread():\nNo ErrorInfo available";
    return {
        {"presentation_space_for_the_pictures",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.desktop.fail(Call::WinBeginPaint, kWindowFault);
             t.start();
         },
         kPaint},
        {"picture_100", {answers(1)}, picture(ID_BMP_MAIL), kLoad},
        {"picture_101", {answers(1)}, picture(ID_BMP_NOMAIL), kLoad},
        {"picture_102", {answers(1)}, picture(ID_BMP_FAULT), kLoad},
        {"picture_103", {answers(1)}, picture(ID_BMP_NEUTRAL), kLoad},
        {"first_wait",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.desktop.fail(Call::DosSleep, kControlFault);
             t.start();
         },
         kSleep},
        {"second_wait",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start();
             ASSERT_TRUE(t.desktop.wait_idle());
             t.desktop.fail(Call::DosSleep, kControlFault);
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kSleep},
        {"thread_start_at_creation",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.desktop.fail(Call::BeginThread, kControlFault);
             t.start();
             ASSERT_TRUE(t.desktop.advance(2000));
         },
         kStart},
        {"periodic_thread_start",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown({"-t=31"});
             t.desktop.fail(Call::BeginThread, kControlFault);
             ASSERT_TRUE(t.ticks(31 - count));
         },
         kStart},
        {"thread_start_on_double_click",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown();
             t.desktop.fail(Call::BeginThread, kControlFault);
             t.desktop.double_click();
         },
         kStart},
        {"kill_of_a_hung_check",
         {answers(1), {pop3::stay_silent()}},
         [](Report& t, pop3::Peer& peer) {
             t.start_shown({"-t=31"});
             ASSERT_TRUE(t.ticks(31 - count));
             ASSERT_TRUE(peer.wait_for_connections(2));
             t.desktop.fail(Call::DosKillThread, kControlFault);
             ASSERT_TRUE(t.ticks(15));
         },
         "DosError 95\nDosKillThread():\nNo ErrorInfo available"},
        {"presentation_space_for_a_repaint",
         {answers(1)},
         [](Report& t, pop3::Peer&) {
             t.start_shown();
             t.desktop.fail(Call::WinBeginPaint, kWindowFault);
             t.desktop.uncover();
         },
         kPaint},
    };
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
        EXPECT_EQ(box->text.substr(0, place.report.size()), place.report) << box->text;
        EXPECT_EQ(std::count(box->text.begin(), box->text.end(), '\n'), 2)
            << "not three lines: " << box->text;
        EXPECT_TRUE(desktop.beeps().empty()) << "a shown report beeped";
        EXPECT_FALSE(wait_exit(50ms)) << "the program ended before the report was read";
        desktop.press_ok();
    } else {
        ASSERT_TRUE(eventually([&] { return desktop.box_calls() == 1; })) << "no report was tried";
        ASSERT_TRUE(eventually([&] { return desktop.beeps().size() == 1; })) << "no beep for the lost report";
        EXPECT_EQ(desktop.beeps()[0].frequency, 1000u);
        EXPECT_EQ(desktop.beeps()[0].duration_ms, 200u);
        EXPECT_TRUE(desktop.boxes().empty());
    }

    // A failure during creation lets creation run to its end (its waits need the clock).
    for (int i = 0; i < 4 && !ended(); ++i) {
        ASSERT_TRUE(desktop.advance(2000));
    }
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.box_calls(), 1) << "more than the one report";
    EXPECT_EQ(desktop.beeps().size(), box_shown ? 0u : 1u);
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
