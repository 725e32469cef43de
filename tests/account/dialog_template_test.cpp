// The account dialog's template: bound in the resources, and the frame and its ten controls as
// the desktop is asked to show them (the rows below are what the user must see).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/dialog.h"
#include "account_dialog.h"
#include "core/globals.h"
#include "headless/headless.h"
#include "nolp.h"
#include "pm/pm.h"
#include "resources.h"
#include "window_thread.h"

namespace {

using namespace account_test;

// One expected window, either the dialog frame or a control. Only the frame's frame_flags are
// compared, so the control rows carry 0 there.
struct Row {
    std::string window_class;
    ULONG id;
    std::string text;
    ULONG style;
    ULONG frame_flags;
    int x, y, cx, cy;
};

constexpr ULONG kLabel = SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE;
constexpr ULONG kField = ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE;
constexpr ULONG kButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;

// Order matters: row 0 is the frame, and row i after it is matched with the desktop's control i -
// 1. Presentation Manager counts y upwards from the bottom edge, so the host line at y 65 is the
// top one and the buttons at y 2 are the lowest.
const std::vector<Row> kRows = {
    {WC_FRAME, 200, "Yotra 3.3, 30.7.96",
     WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | WS_SYNCPAINT | FS_DLGBORDER | FS_MOUSEALIGN,
     FCF_TITLEBAR | FCF_SYSMENU, 12, 44, 150, 80},
    {WC_STATIC, 201, "POP-Host", kLabel, 0, 3, 65, 43, 8},
    {WC_STATIC, 202, "Port", kLabel, 0, 3, 50, 43, 8},
    {WC_STATIC, 203, "User Name", kLabel, 0, 3, 35, 43, 8},
    {WC_STATIC, 204, "Password", kLabel, 0, 3, 20, 43, 8},
    {WC_ENTRYFIELD, 301, "", kField, 0, 52, 65, 95, 8},
    {WC_ENTRYFIELD, 302, "110", kField, 0, 52, 50, 95, 8},
    {WC_ENTRYFIELD, 303, "", kField, 0, 52, 35, 95, 8},
    {WC_ENTRYFIELD, 304, "", kField | ES_UNREADABLE, 0, 52, 20, 95, 8},
    {WC_BUTTON, 400, "OK", kButton, 0, 52, 2, 30, 12},
    {WC_BUTTON, 401, "CANCEL", kButton, 0, 90, 2, 40, 12},
};

TEST(AccountDialogTemplate, BoundWithTheIncludeEntry)
{
    bind_yotra_resources();
    const RESOURCE* dialog_resource = PmFindResource(RT_DIALOG, ID_DLG_ACCOUNT);
    ASSERT_NE(dialog_resource, nullptr);
    // Compares addresses: the bound entry must point at the template object itself, so a copy with
    // equal contents would fail.
    EXPECT_EQ(dialog_resource->data, &account_dialog_template);

    const RESOURCE* include = PmFindResource(RT_DLGINCLUDE, 1);
    ASSERT_NE(include, nullptr);
    // sizeof counts the terminating null, so 7 bytes are expected. Asserted first, because the
    // string comparison below reads up to that null.
    ASSERT_EQ(include->size, sizeof "nolp.h");
    EXPECT_STREQ(static_cast<const char*>(include->data), "nolp.h");
}

// What reaches the desktop: title, frame, and every control with its limit of 32 characters
// for the entry fields, in template (tab) order.
TEST(AccountDialogTemplate, ShownAsTheTemplateSays)
{
    headless::Desktop desktop;
    reset_globals();
    bind_yotra_resources();
    WindowThread program(desktop);
    // WinDlgBox returns only when the dialog has ended, so it runs on the window thread while the
    // test thread inspects the desktop.
    program.start(
        [](HAB) { WinDlgBox(HWND_DESKTOP, NULLHANDLE, dialog, NULLHANDLE, ID_DLG_ACCOUNT, nullptr); });
    const auto view = desktop.wait_dialog();
    ASSERT_TRUE(view.has_value());

    EXPECT_EQ(view->owner, HWND{0});
    EXPECT_EQ(view->title, kRows[0].text);
    EXPECT_EQ(view->style, kRows[0].style);
    EXPECT_EQ(view->frame_flags, kRows[0].frame_flags);
    EXPECT_EQ((std::vector<int>{view->x, view->y, view->cx, view->cy}),
              (std::vector<int>{kRows[0].x, kRows[0].y, kRows[0].cx, kRows[0].cy}));
    // Ten controls for eleven rows. This has to stop the test on a mismatch, since the loop
    // indexes controls by row number.
    ASSERT_EQ(view->controls.size(), kRows.size() - 1);
    for (std::size_t i = 1; i < kRows.size(); ++i) {
        // For example, row 1, the label with id 201, is compared with controls[0].
        const auto& control = view->controls[i - 1];
        const Row& row = kRows[i];
        SCOPED_TRACE("control " + std::to_string(row.id));
        EXPECT_EQ(control.window_class, row.window_class);
        EXPECT_EQ(control.id, row.id);
        EXPECT_EQ(control.text, row.text);
        EXPECT_EQ(control.style, row.style);
        EXPECT_EQ((std::vector<int>{control.x, control.y, control.cx, control.cy}),
                  (std::vector<int>{row.x, row.y, row.cx, row.cy}));
        // Labels and buttons must report a limit of 0.
        EXPECT_EQ(control.text_limit, row.window_class == WC_ENTRYFIELD ? 32U : 0U);
    }
    // Nothing was warned about while the dialog came up with "110" in the port field.
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_TRUE(desktop.boxes().empty());

    // Ends the modal dialog, so that the window thread's function can return and wait_done
    // succeed.
    desktop.press(ID_BTN_CANCEL);
    EXPECT_TRUE(program.wait_done());
}

} // namespace
