// The usage text, the message box and the beep, and the four report formats.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/command_line.h"
#include "core/globals.h"
#include "core/messages.h"
#include "headless/headless.h"
#include "pmcore/errors.h"
#include "pmcore/state.h"

namespace {

class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        pmcore::reset_state();
        reset_globals();
    }
    void TearDown() override { pmcore::reset_state(); }

    // Runs fn on a window thread of its own; the window thread's error information starts as
    // `prepare` leaves it.
    void on_window_thread(const std::function<void()>& fn)
    {
        program = std::thread([fn] {
            hab = WinInitialize(0);
            WinCreateMsgQueue(hab, 0);
            fn();
        });
    }
    // The one box the window thread shows: its text, after pressing OK.
    std::string box_text()
    {
        auto box = desktop.wait_box(0);
        EXPECT_TRUE(box);
        desktop.press_ok();
        program.join();
        return box ? box->text : std::string();
    }

    headless::Desktop desktop;
    std::thread program;
};

TEST_F(MessagesTest, UsageShowsTheFormattedTextUnderTheProgramTitle)
{
    std::atomic<bool> returned{false};
    on_window_thread([&] {
        usage();
        returned = true;
    });
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_FALSE(returned); // usage waits for the user
    EXPECT_EQ(box->title, "Yotra 3.5, 27.3.97");
    EXPECT_EQ(box->text,
              "Yotra 3.5, 27.3.97, by Ferrowin\n\nSyntax: yotra [-m] [-t=n] [-x=n][-y=n]\n\n"
              "-m: don't look for mail\n-t=n: check all n seconds\n        (default: 600; must be > 30)\n"
              "-x=n: position of lower left\n-y=n  window corner on screen");
    EXPECT_EQ(box->style, MB_MOVEABLE);
    desktop.press_ok();
    program.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(desktop.beeps().empty());
}

TEST_F(MessagesTest, InfoMsgBeepsOnceWhenNoBoxCanBeShown)
{
    std::atomic<int> result{-1};
    desktop.fail_boxes(1);
    on_window_thread([&] { result = info_msg("lost"); });
    program.join();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(desktop.beeps().size(), 1u);
    EXPECT_EQ(desktop.beeps()[0].frequency, 1000u);
    EXPECT_EQ(desktop.beeps()[0].duration_ms, 200u);

    on_window_thread([&] { result = info_msg("shown"); });
    EXPECT_EQ(box_text(), "shown");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(desktop.beeps().size(), 1u);
}

struct ReportCase {
    const char* name;
    ULONG rc;
    bool info;
    const char* expected;
};

class ErrorMsgTest : public MessagesTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ErrorMsgTest, ComposesTheReportFromCodeAndErrorInformation)
{
    const ReportCase& c = GetParam();
    on_window_thread([&] {
        if (c.info) {
            pmcore::set_error(0x00081234, "The window system says no.");
        } else {
            pmcore::clear_error();
        }
        error_msg(c.name, c.rc);
    });
    EXPECT_EQ(box_text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ErrorMsgTest,
    ::testing::Values(
        ReportCase{"DosSleep()", 95, true, "DosError 95\nDosSleep(): 0x81234\nThe window system says no."},
        ReportCase{"GpiLoadBitmap()", 0, true, "Error\nGpiLoadBitmap(): 0x81234\nThe window system says no."},
        ReportCase{"DosSleep()", 95, false, "DosError 95\nDosSleep():\nNo ErrorInfo available"},
        ReportCase{"WinBeginPaint()", 0, false, "Error\nWinBeginPaint():\nNo ErrorInfo available"},
        ReportCase{"DosKillThread()", 0xFFFFFFFF, false,
                   "DosError -1\nDosKillThread():\nNo ErrorInfo available"}),
    [](const auto& info) {
        std::string name = info.param.name;
        name.erase(name.find('('));
        return name + "_rc" + std::to_string(info.param.rc) +
               (info.param.info ? "_with_info" : "_without_info");
    });

TEST_F(MessagesTest, AnOverlongReportIsCutToTheBuffer)
{
    const std::string name(2000, 'n');
    on_window_thread([&] {
        pmcore::set_error(0x00081234, std::string(3000, 't').c_str());
        error_msg(name.c_str(), 7);
    });
    const std::string text = box_text();
    EXPECT_EQ(text.size(), 799u);
    EXPECT_EQ(text.rfind("DosError 7\n" + std::string(100, 'n'), 0), 0u);
}

TEST_F(MessagesTest, ABoxShownBeforeTheFrameExistsHasNoOwner)
{
    on_window_thread([] { info_msg("early"); });
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->owner, 0u);
    desktop.press_ok();
    program.join();
}

} // namespace
