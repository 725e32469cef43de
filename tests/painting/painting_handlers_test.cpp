// The painting handlers on a window of their own: loading the pictures at creation with its
// failure paths, the answer to WM_ERASEBACKGROUND, and the repaint of every status. Message
// boxes are made to fail here so that the window can run on the test's own thread; the
// boxes themselves are looked at in the program-level tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/status.h"
#include "headless/headless.h"
#include "notifier/painting.h"
#include "pm/pm.h"
#include "pm/testing.h"
#include "pmcore/state.h"
#include "reference_drawing.h"
#include "resources.h"
#include "test_window.h"

namespace {

// Differs from the white of the text cells and the black of text and frame, so a pixel no drawing
// call reached can be told from a drawn one.
constexpr std::uint32_t kSystemColour = 0xAABBCC;

// The window procedure is a free function and cannot reach the fixture, so it leaves the result of
// loading here. SetUp puts it back to false, so a WM_CREATE that never arrived reads as a failed
// load.
bool created_with_pictures = false;

MRESULT painting_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        created_with_pictures = load_pictures(hwnd);
        // Zero lets the creation go on even when loading failed, so the failure tests still have a
        // window to look at.
        return MRFROMLONG(0);
    case WM_ERASEBACKGROUND:
        return erase_background(hwnd);
    case WM_PAINT:
        return paint(hwnd);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

class PaintingHandlers : public ::testing::Test, public TestWindow {
  protected:
    void SetUp() override
    {
        pmcore::reset_state();
        reset_globals();
        bind_yotra_resources();
        desktop.set_system_window_colour(kSystemColour);
        created_with_pictures = false;
        ASSERT_TRUE(open_queue("PaintingTest", painting_proc, CS_SIZEREDRAW));
    }
    // The window goes first, while the resources and the global state it works with are still in
    // place.
    void TearDown() override
    {
        close_window();
        PmBindResources(nullptr, 0);
        pmcore::reset_state();
        reset_globals();
    }

    // Creates the window (WM_CREATE loads the pictures) and shows it at the notifier's size.
    void create() { ASSERT_TRUE(create_window("PaintingTest")); }
    void show()
    {
        ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE | SWP_SHOW));
        run();
    }
    // Handles every waiting message; WM_CLOSE is counted, not handled.
    void run()
    {
        // Peeking returns as soon as the queue is empty, so this ends on the test's own thread.
        // Dispatching WM_CLOSE would reach WinDefWindowProc, which answers it with WM_QUIT;
        // counting it keeps the window usable for further checks.
        QMSG m;
        while (WinPeekMsg(hab, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
            if (m.msg == WM_CLOSE) {
                ++closes;
            } else {
                WinDispatchMsg(hab, &m);
            }
        }
    }
    // The status is set before the invalidation, so the WM_PAINT that run() dispatches already
    // finds it. The FALSE concerns child windows, not erasing.
    void repaint_with(const char* line1, const char* line2, int picture)
    {
        set_status(line1, line2, picture);
        WinInvalidateRegion(client, NULLHANDLE, FALSE);
        run();
    }
    // Zero also when the desktop has no frame yet. Loading the pictures already counts as one,
    // because it ends a paint of its own.
    int presents() const { return desktop.frame() ? desktop.frame()->presents : 0; }
    static pmcore::Raster uncovered(std::uint32_t colour = kSystemColour)
    {
        return pmcore::Raster(110, 42, colour);
    }

    headless::Desktop desktop;
    // Needs no reset in SetUp, since every test gets a fresh fixture object.
    int closes = 0;
};

struct Status {
    const char* line1;
    const char* line2;
    int bit;
};

// The whole vocabulary, one after the other in one window, so every status also has to wipe
// the one before it.
TEST_F(PaintingHandlers, EveryStatusIsDrawnAsLaidOutOverTheOneBefore)
{
    create();
    ASSERT_TRUE(created_with_pictures);
    show();
    const Status sequence[] = {
        {"Test", "", ID_BMP_NEUTRAL},
        {"Net", "down", ID_BMP_FAULT},
        {"Net", "up", ID_BMP_NEUTRAL},
        {"server", "refused", ID_BMP_NEUTRAL},
        {"no", "mail", ID_BMP_NOMAIL},
        {"one", "mail", ID_BMP_MAIL},
        {"123", "mails", ID_BMP_MAIL},
        {" 5", "mails", ID_BMP_MAIL},
        {"time", "out", ID_BMP_FAULT},
        {"Test", "", ID_BMP_NEUTRAL},
        {"server", "refused", ID_BMP_NEUTRAL},
        {"Net", "up", ID_BMP_NEUTRAL},
        {"12345678901234", "abcdefghijklmn", ID_BMP_NOMAIL},
        {"x", "", ID_BMP_MAIL},
    };
    // Each repaint draws over what the one before left: the window is not erased in between.
    pmcore::Raster want = uncovered();
    for (const Status& s : sequence) {
        SCOPED_TRACE(std::string(s.line1) + " / " + s.line2);
        repaint_with(s.line1, s.line2, s.bit);
        // The expected raster is carried along rather than rebuilt, because a repaint does not
        // cover everything: the picture ends at column 40 and the blanks start at 45, so columns
        // 41 to 44 keep what was there.
        want = reference_window(want, s.line1, s.line2, s.bit);
        EXPECT_EQ(raster_differences(desktop.screen(), want), "");
    }
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(desktop.box_calls(), 0);
}

TEST_F(PaintingHandlers, UncoveringFillsWithTheWindowColourBeforeTheRepaint)
{
    create();
    show();
    repaint_with("one", "mail", ID_BMP_MAIL);
    // Changed before uncovering, so the fill must take the new colour; a leftover of the old one
    // would show up in the columns between picture and text.
    desktop.set_system_window_colour(0x102030);
    desktop.uncover();
    run();
    EXPECT_EQ(raster_differences(desktop.screen(),
                                 reference_window(uncovered(0x102030), "one", "mail", ID_BMP_MAIL)),
              "");
}

TEST_F(PaintingHandlers, EraseBackgroundIsAnsweredTrue)
{
    create();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(client, WM_ERASEBACKGROUND, nullptr, nullptr)), TRUE);
}

// Before the first status, or after a failed load, the picture's place is left as it is
// and nothing outside the four loaded pictures is read.
TEST_F(PaintingHandlers, NoPictureWhenTheIdNamesNoneOrItIsNotLoaded)
{
    create();
    show();
    pmcore::Raster want = uncovered();
    // The pictures have the ids 100 to 103. 99 and 104 lie just outside on either side, 0 and -1
    // would give negative indexes into bitmap, and 100000 one far past its end.
    for (int id : {0, 99, 104, -1, 100000}) {
        SCOPED_TRACE(id);
        repaint_with("Test", "", id);
        want = reference_window(want, "Test", "", 0);
        EXPECT_EQ(raster_differences(desktop.screen(), want), "");
    }
    // Index 102 - 100 = 2. The handle is put back at the end, so the array again holds what was
    // loaded.
    const HBITMAP kept = bitmap[ID_BMP_FAULT - ID_BMP_MAIL];
    bitmap[ID_BMP_FAULT - ID_BMP_MAIL] = 0;
    repaint_with("Net", "down", ID_BMP_FAULT);
    want = reference_window(want, "Net", "down", 0);
    EXPECT_EQ(raster_differences(desktop.screen(), want), "");
    bitmap[ID_BMP_FAULT - ID_BMP_MAIL] = kept;
}

TEST_F(PaintingHandlers, LoadingKeepsOneHandlePerPictureAndReleasesThePresentationSpace)
{
    create();
    ASSERT_TRUE(created_with_pictures);
    for (HBITMAP h : bitmap) {
        EXPECT_NE(h, 0u);
    }
    EXPECT_NE(bitmap[0], bitmap[1]);
    EXPECT_NE(bitmap[2], bitmap[3]);
    EXPECT_EQ(presents(), 1) << "WinEndPaint once";
    EXPECT_EQ(closes, 0);
}

TEST_F(PaintingHandlers, APictureThatFailsToLoadStopsTheLoading)
{
    desktop.fail(pmcore::Call::GpiLoadBitmap, {true, true, 0}, 1, ID_BMP_NOMAIL);
    // Comes after the failing picture in loading order, so it is used up only if loading goes on
    // past the failure.
    desktop.fail(pmcore::Call::GpiLoadBitmap, {true, true, 0}, 1, ID_BMP_FAULT); // must stay armed
    desktop.fail_boxes(1);
    create();
    EXPECT_FALSE(created_with_pictures);
    EXPECT_NE(bitmap[0], 0u) << "the picture loaded before stays";
    EXPECT_EQ(bitmap[1], 0u);
    EXPECT_EQ(bitmap[2], 0u);
    EXPECT_EQ(bitmap[3], 0u);
    EXPECT_EQ(presents(), 1) << "the presentation space was released";
    EXPECT_EQ(desktop.box_calls(), 1) << "one report";
    // The request to close waits in the queue until now, so closes can be checked only after this.
    run();
    EXPECT_EQ(closes, 1);

    RECTL rect;
    const HPS hps = WinBeginPaint(client, NULLHANDLE, &rect);
    // This call meets the failure armed above. Had load_pictures tried 102, the failure would be
    // spent and a handle would come back here.
    EXPECT_EQ(GpiLoadBitmap(hps, NULLHANDLE, ID_BMP_FAULT, 40, 40), 0u) << "102 was never tried";
    // Shows that loading works in this presentation space, so the zero before it comes from the
    // armed failure alone.
    EXPECT_NE(GpiLoadBitmap(hps, NULLHANDLE, ID_BMP_NEUTRAL, 40, 40), 0u);
    WinEndPaint(hps);
}

TEST_F(PaintingHandlers, NoPresentationSpaceAtCreationLoadsNothing)
{
    desktop.fail(pmcore::Call::WinBeginPaint, {true, true, 0}, 1);
    desktop.fail_boxes(1);
    create();
    EXPECT_FALSE(created_with_pictures);
    for (HBITMAP h : bitmap) {
        EXPECT_EQ(h, 0u);
    }
    EXPECT_EQ(desktop.box_calls(), 1);
    // Without a presentation space there is nothing to end, so WinEndPaint must not have counted a
    // present.
    EXPECT_EQ(presents(), 0);
    run();
    EXPECT_EQ(closes, 1);
}

TEST_F(PaintingHandlers, APendingMessageIsShownAfterEveryRepaintAndKept)
{
    create();
    show();
    const int before = desktop.box_calls();
    set_msg("Connect verweigert");
    // One failure for each of the three repaints; the fourth, after clear_msg(), must not open a
    // box and gets none.
    desktop.fail_boxes(3);
    for (int i = 1; i <= 3; ++i) {
        repaint_with("Net", "down", ID_BMP_FAULT);
        EXPECT_EQ(desktop.box_calls(), before + i);
        // Showing the message does not use it up, which is why the next round finds it again.
        EXPECT_EQ(msg_copy(), "Connect verweigert");
    }
    clear_msg();
    repaint_with("no", "mail", ID_BMP_NOMAIL);
    EXPECT_EQ(desktop.box_calls(), before + 3) << "nothing pending, no box";
}

TEST_F(PaintingHandlers, ARepaintWithoutPresentationSpaceDrawsNothingAndAsksToClose)
{
    create();
    show();
    repaint_with("one", "mail", ID_BMP_MAIL);
    // A copy taken before the failing repaint. The status changes to "no" / "mail" all the same,
    // so the screen must go on showing "one" / "mail".
    const pmcore::Raster shown = desktop.screen();
    const int shown_presents = presents();
    set_msg("pending");
    desktop.fail(pmcore::Call::WinBeginPaint, {true, true, 0}, 1);
    desktop.fail_boxes(1);
    repaint_with("no", "mail", ID_BMP_NOMAIL);
    EXPECT_EQ(presents(), shown_presents);
    EXPECT_EQ(raster_differences(desktop.screen(), shown), "");
    EXPECT_EQ(desktop.box_calls(), 1) << "the report only, not the pending message";
    EXPECT_EQ(closes, 1);
}

} // namespace
