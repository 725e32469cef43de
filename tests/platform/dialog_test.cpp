// Dialogs from templates: the text each change notification sees, the field limit, the
// results of commands and of the user's closing, and reading texts into small buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless/headless.h"
#include "pm/pm.h"
#include "pmcore/state.h"

namespace {

constexpr ULONG kField = 10;
constexpr ULONG kButton = 20;

const DLGITEM kItems[] = {
    {WC_FRAME, 1, "Test dialog", WS_VISIBLE | FS_DLGBORDER, FCF_TITLEBAR, 0, 0, 100, 50},
    {WC_ENTRYFIELD, kField, "", WS_TABSTOP | WS_VISIBLE, 0, 5, 30, 80, 8},
    {WC_BUTTON, kButton, "Go", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 5, 5, 30, 12},
};
const DLGTEMPLATE kTemplate = {kItems, 3};
const RESOURCE kResources[] = {{RT_DIALOG, 7, &kTemplate, sizeof kTemplate}};

std::mutex seen_mu;
std::vector<std::string> seen; // the field's text at each change notification

MRESULT recording_dialog(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == EN_CHANGE) {
        char text[80];
        WinQueryWindowText(WinWindowFromID(dlg, SHORT1FROMMP(mp1)), sizeof text, text);
        std::lock_guard lock(seen_mu);
        seen.push_back(text);
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        pmcore::reset_state();
        PmBindResources(kResources, 1);
        std::lock_guard lock(seen_mu);
        seen.clear();
    }
    void TearDown() override
    {
        if (program.joinable()) {
            program.join();
        }
        PmBindResources(nullptr, 0);
        pmcore::reset_state();
    }
    void run_dialog()
    {
        program = std::thread([this] {
            WinCreateMsgQueue(WinInitialize(0), 0);
            result = WinDlgBox(HWND_DESKTOP, 0, recording_dialog, NULLHANDLE, 7, nullptr);
        });
        ASSERT_TRUE(desktop.wait_dialog());
    }
    std::vector<std::string> changes()
    {
        std::lock_guard lock(seen_mu);
        return seen;
    }

    headless::Desktop desktop;
    std::thread program;
    std::atomic<ULONG> result{12345};
};

TEST_F(DialogTest, EachChangeSeesTheTextOfItsOwnKeystrokeUpToTheLimit)
{
    run_dialog();
    desktop.type(kField, "abc"); // all three keystrokes arrive before the first is handled
    desktop.type(kField, std::string(40, 'x'));
    ASSERT_TRUE(desktop.wait_idle());
    const auto got = changes();
    ASSERT_EQ(got.size(), 32u); // keystrokes beyond 32 characters change nothing
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got[1], "ab");
    EXPECT_EQ(got[2], "abc");
    EXPECT_EQ(got[31], "abc" + std::string(29, 'x'));
    desktop.press(kButton);
    program.join();
    EXPECT_EQ(result, kButton); // the default processing ends the dialog with the command
}

// Keys of several bytes each: the field stops where the program's buffer is full, before its
// limit of characters, as on the real desktop; a backspace takes one whole character.
TEST_F(DialogTest, WideCharactersStopAtWhatTheBufferHoldsAndGoOneByOne)
{
    const std::string euro = "\xE2\x82\xAC";
    std::string typed;
    for (int i = 0; i < 30; ++i) {
        typed += euro;
    }
    run_dialog();
    desktop.type(kField, typed);
    ASSERT_TRUE(desktop.wait_idle());
    ASSERT_EQ(changes().size(), 26u) << "26 of them fill 78 of the 79 bytes";
    EXPECT_EQ(changes().back(), typed.substr(0, 78));
    desktop.backspace(kField);
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(changes().back(), typed.substr(0, 75));
    EXPECT_EQ(desktop.field(kField), typed.substr(0, 75));
    desktop.press(kButton);
    program.join();
}

TEST_F(DialogTest, ClosingByTheUserIsNeverTakenAsAccepted)
{
    run_dialog();
    desktop.type(kField, "typed");
    desktop.close_dialog();
    program.join();
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(desktop.dialog());
}

TEST_F(DialogTest, AMissingTemplateGivesDidError)
{
    PmBindResources(nullptr, 0);
    WinCreateMsgQueue(WinInitialize(0), 0);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, recording_dialog, NULLHANDLE, 7, nullptr), DID_ERROR);
    PERRINFO info = WinGetErrorInfo(0);
    EXPECT_NE(info, nullptr);
    WinFreeErrorInfo(info);
}

TEST_F(DialogTest, QueryWindowTextNeverOverrunsNorCutsACharacter)
{
    run_dialog();
    desktop.type(kField, "a\xC3\xA4\xC3\xA4"); // "aää": 5 bytes, 3 characters
    ASSERT_TRUE(desktop.wait_idle());
    struct Case {
        LONG size;
        const char* expected;
    };
    for (const Case c : {Case{80, "a\xC3\xA4\xC3\xA4"}, Case{5, "a\xC3\xA4"}, Case{4, "a\xC3\xA4"},
                         Case{3, "a"}, Case{2, "a"}, Case{1, ""}}) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        HWND field = 0;
        {
            auto& s = pmcore::state();
            std::lock_guard lock(s.mu);
            for (const auto& [h, w] : s.windows) {
                if (w.id == kField && w.kind == pmcore::Window::Kind::Control) {
                    field = h;
                }
            }
        }
        const LONG n = WinQueryWindowText(field, std::min<LONG>(c.size, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, c.expected) << "buffer of " << c.size;
        EXPECT_EQ(n, static_cast<LONG>(std::strlen(c.expected)));
        EXPECT_EQ(buffer[sizeof buffer - 1], '#'); // nothing written past the given size
    }
    desktop.close_dialog();
}

} // namespace
