// The stand-in's message queue: order of sources, waking from other threads, ticks that do not
// pile up, and modal loops that keep the window alive.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "headless/headless.h"
#include "pm/pm.h"
#include "pm/testing.h"
#include "pmcore/state.h"

namespace {

// Drives the message queue through the calls a program would make, while headless::Desktop plays
// the user, the clock and the screen. recording_proc serves the windows made here and leaves its
// traces in recorded and ticks; tests often empty the list after creating a window, so that only
// later messages count. Where the program side has to block, it runs in a second thread, and the
// test waits for it to settle, acts and joins. The traces are therefore atomic or guarded by
// record_mu.
constexpr ULONG WM_TEST = 0x1000;

std::mutex record_mu;
std::vector<ULONG> recorded;
std::atomic<int> ticks{0};
// The answer to WM_ERASEBACKGROUND: TRUE lets the system fill the window with its own colour,
// FALSE declines that.
std::atomic<BOOL> erase_answer{TRUE};

MRESULT recording_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    {
        // The lock ends with this block. A call further down that sends a message back to this
        // procedure would otherwise lock a mutex its own thread already holds.
        std::lock_guard lock(record_mu);
        recorded.push_back(msg);
    }
    switch (msg) {
    case WM_TIMER:
        ++ticks;
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMLONG(erase_answer.load());
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// Fetches and empties the list in one step under the lock, so a message recorded by another thread
// lands either in this result or in the next one.
std::vector<ULONG> take_recorded()
{
    std::lock_guard lock(record_mu);
    return std::exchange(recorded, {});
}

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        pmcore::reset_state();
        take_recorded();
        ticks = 0;
        erase_answer = TRUE;
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own join. The thread must be finished before
        // the state is reset under it, and destroying a thread that is still joinable would end
        // the whole process.
        if (program.joinable()) {
            program.join();
        }
        pmcore::reset_state();
    }

    // Makes the calling thread a window thread with one window of the recording class.
    static HWND make_window(HWND* frame_out = nullptr)
    {
        HAB hab = WinInitialize(0);
        EXPECT_NE(hab, 0u);
        EXPECT_NE(WinCreateMsgQueue(hab, 0), 0u);
        EXPECT_TRUE(WinRegisterClass(hab, "Rec", recording_proc, CS_SIZEREDRAW, 0));
        ULONG flags = FCF_TASKLIST;
        HWND client = 0;
        HWND frame =
            WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Rec", "Title", 0, NULLHANDLE, 1000, &client);
        EXPECT_NE(frame, 0u);
        if (frame_out != nullptr) {
            *frame_out = frame;
        }
        return client;
    }

    headless::Desktop desktop;
    std::thread program;
};

TEST_F(QueueTest, CreationSendsWmCreateBeforeReturningAndListsTheFrame)
{
    HWND frame = 0;
    make_window(&frame);
    // No message has been fetched yet, so WM_CREATE can only have come by a direct call during
    // creation.
    EXPECT_EQ(take_recorded(), std::vector<ULONG>{WM_CREATE});
    auto f = desktop.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frame, frame);
    EXPECT_EQ(f->title, "Title");
    EXPECT_TRUE(f->tasklist);
    EXPECT_FALSE(f->placed);
}

TEST_F(QueueTest, SourcesComeInOrderPostedInputPaintTimer)
{
    HWND frame = 0;
    HWND client = make_window(&frame);
    take_recorded();
    ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 0, 0, 110, 42, SWP_SIZE | SWP_MOVE));
    // The sources are set up in the reverse of the expected order, timer first and posted message
    // last, so a queue that went by arrival would fail.
    WinStartTimer(0, client, 1, 1000);
    desktop.advance(1000); // the timer is due; nobody has asked yet
    WinInvalidateRegion(client, NULLHANDLE, FALSE);
    desktop.double_click();
    WinPostMsg(client, WM_TEST, nullptr, nullptr);

    std::vector<ULONG> order;
    QMSG m;
    while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        order.push_back(m.msg);
        WinDispatchMsg(0, &m);
    }
    EXPECT_EQ(order, (std::vector<ULONG>{WM_TEST, WM_BUTTON1DBLCLK, WM_PAINT, WM_TIMER}));
}

TEST_F(QueueTest, PeekWithoutRemoveKeepsTheMessage)
{
    HWND client = make_window();
    WinPostMsg(client, WM_TEST, nullptr, nullptr);
    QMSG m;
    ASSERT_TRUE(WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_NOREMOVE));
    // Gets the message that the first peek left in place; the third peek then finds the queue
    // empty.
    ASSERT_TRUE(WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.msg, WM_TEST);
    EXPECT_FALSE(WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, WmQuitEndsTheLoopAfterEarlierMessages)
{
    HWND client = make_window();
    take_recorded();
    WinPostMsg(client, WM_TEST, nullptr, nullptr);
    WinPostMsg(client, WM_QUIT, nullptr, nullptr);
    QMSG m;
    ASSERT_TRUE(WinGetMsg(0, &m, NULLHANDLE, 0, 0));
    EXPECT_EQ(m.msg, WM_TEST);
    // WM_QUIT is reported by the FALSE result, yet the message structure is still filled in, as
    // the next check shows.
    EXPECT_FALSE(WinGetMsg(0, &m, NULLHANDLE, 0, 0));
    EXPECT_EQ(m.msg, WM_QUIT);
}

TEST_F(QueueTest, PostFromAnotherThreadWakesABlockedWinGetMsg)
{
    std::atomic<HWND> client{0};
    std::atomic<ULONG> got{0};
    program = std::thread([&] {
        client = make_window();
        QMSG m;
        WinGetMsg(0, &m, NULLHANDLE, 0, 0); // no timer: only a post can end this wait
        got = m.msg;
    });
    // Waits until the window thread has nothing left to do, so that client is set and the post
    // meets a thread that is really blocked.
    ASSERT_TRUE(desktop.wait_idle());
    const auto start = std::chrono::steady_clock::now();
    std::thread([&] { WinPostMsg(client, WM_TEST, nullptr, nullptr); }).join();
    program.join();
    EXPECT_EQ(got, WM_TEST);
    // Measured in real time, since no virtual time passes here: the post itself has to wake the
    // thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(QueueTest, InvalidationFromAnotherThreadGivesOneRepaint)
{
    HWND client = make_window();
    std::thread([&] {
        WinInvalidateRegion(client, NULLHANDLE, FALSE);
        WinInvalidateRegion(client, NULLHANDLE, FALSE);
    }).join();
    QMSG m;
    int paints = 0;
    while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        // Nothing is dispatched, so taking WM_PAINT must by itself settle the request. Two
        // invalidations before the first peek count as one.
        paints += m.msg == WM_PAINT;
    }
    EXPECT_EQ(paints, 1);
}

TEST_F(QueueTest, AfterALongSleepOnlyOneTickIsPending)
{
    std::atomic<int> pending{-1};
    program = std::thread([&] {
        HWND client = make_window();
        WinStartTimer(0, client, 1, 1000);
        DosSleep(10000);
        int n = 0;
        QMSG m;
        while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
            n += m.msg == WM_TIMER;
        }
        pending = n;
    });
    // Ends the DosSleep of the same length on the virtual clock. Ten timer periods pass while the
    // thread fetches nothing, and still a single tick is waiting.
    ASSERT_TRUE(desktop.advance(10000));
    program.join();
    EXPECT_EQ(pending, 1);
}

TEST_F(QueueTest, TimerTicksOncePerPeriodOfVirtualTime)
{
    std::atomic<bool> stop{false};
    HWND client_handle = 0;
    std::atomic<HWND> client{0};
    program = std::thread([&] {
        client = make_window();
        WinStartTimer(0, client, 1, 1000);
        QMSG m;
        while (WinGetMsg(0, &m, NULLHANDLE, 0, 0)) {
            WinDispatchMsg(0, &m);
        }
        stop = true;
    });
    ASSERT_TRUE(desktop.wait_idle());
    // Five whole periods of 1000 fit into 5500, and the spare half keeps the end away from a tick.
    // After the timer is stopped, another 3000 must add none.
    ASSERT_TRUE(desktop.advance(5500));
    EXPECT_EQ(ticks, 5);
    ASSERT_TRUE(WinStopTimer(0, client, 1));
    ASSERT_TRUE(desktop.advance(3000));
    EXPECT_EQ(ticks, 5);
    client_handle = client;
    // Lets the loop in the thread end; without it the join in TearDown would wait forever.
    WinPostMsg(client_handle, WM_QUIT, nullptr, nullptr);
}

TEST_F(QueueTest, MessageBoxKeepsDispatchingAndLeavesWmQuitForTheMainLoop)
{
    std::atomic<ULONG> box_result{99};
    std::atomic<BOOL> loop_result{TRUE};
    std::atomic<HWND> frame{0};
    program = std::thread([&] {
        HWND f = 0;
        HWND client = make_window(&f);
        // Stored before the box opens, so the test can rely on it once wait_box has returned.
        frame = f;
        WinStartTimer(0, client, 1, 1000);
        box_result = WinMessageBox(HWND_DESKTOP, f, "line 1\nline 2", "Box", 0, MB_MOVEABLE);
        QMSG m;
        // Runs only after the box is closed. FALSE shows that the WM_QUIT posted meanwhile was
        // kept for this loop.
        loop_result = WinGetMsg(0, &m, NULLHANDLE, 0, 0);
    });
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Box");
    EXPECT_EQ(box->text, "line 1\nline 2");
    EXPECT_EQ(box->owner, frame.load());
    EXPECT_EQ(box->style, MB_MOVEABLE);
    // The thread is inside WinMessageBox all this time, so these three ticks can only have been
    // dispatched by the box's own loop.
    ASSERT_TRUE(desktop.advance(3000));
    EXPECT_EQ(ticks, 3); // the window lived on behind the box

    WinPostMsg(frame, WM_QUIT, nullptr, nullptr);
    ASSERT_TRUE(desktop.advance(1000));
    EXPECT_EQ(ticks, 4); // the quit request did not end the box
    desktop.press_ok();
    program.join();
    EXPECT_EQ(box_result, MBID_OK);
    EXPECT_EQ(loop_result, FALSE);
}

TEST_F(QueueTest, ABoxThatCannotBeShownReturnsZeroAtOnce)
{
    make_window();
    desktop.fail_boxes(1);
    // Called on the test's own thread, which works only because a box that fails returns without
    // waiting for a button. The attempt still counts in box_calls.
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "text", "title", 0, MB_MOVEABLE), 0u);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_EQ(desktop.box_calls(), 1);
}

TEST_F(QueueTest, DoubleClickOnAFrameOwningAnOpenBoxIsIgnored)
{
    std::atomic<HWND> frame{0};
    program = std::thread([&] {
        HWND f = 0;
        make_window(&f);
        frame = f;
        WinMessageBox(HWND_DESKTOP, f, "modal", "t", 0, MB_MOVEABLE);
        QMSG m;
        // Empties the queue after the box has closed, so a click that was merely held back, and
        // not dropped, would be recorded now.
        while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
            WinDispatchMsg(0, &m);
        }
    });
    ASSERT_TRUE(desktop.wait_box(0));
    take_recorded();
    desktop.double_click();
    ASSERT_TRUE(desktop.wait_idle());
    desktop.press_ok();
    program.join();
    for (ULONG m : take_recorded()) {
        EXPECT_NE(m, WM_BUTTON1DBLCLK);
    }
}

TEST_F(QueueTest, ExposeErasesThenRepaintsAndTheFillIsTheSystemColour)
{
    desktop.set_system_window_colour(0x123456);
    HWND frame = 0;
    HWND client = make_window(&frame);
    ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 5, 6, 110, 42, SWP_SIZE | SWP_MOVE | SWP_SHOW));
    auto f = desktop.frame();
    ASSERT_TRUE(f && f->placed && f->shown);
    EXPECT_EQ(f->x, 5);
    EXPECT_EQ(f->y, 6);
    take_recorded();
    QMSG m;
    while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        WinDispatchMsg(0, &m);
    }
    EXPECT_EQ(take_recorded(), (std::vector<ULONG>{WM_ERASEBACKGROUND, WM_PAINT}));
    EXPECT_EQ(desktop.screen().width, 110);
    // A point well inside the 110 by 42 window. recording_proc draws nothing itself, so the colour
    // must come from the fill it allowed by answering TRUE.
    EXPECT_EQ(desktop.screen().at(50, 20), 0x123456u);

    // A later invalidation alone does not erase; an uncover does, unless the client says no.
    WinInvalidateRegion(client, NULLHANDLE, FALSE);
    while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        WinDispatchMsg(0, &m);
    }
    EXPECT_EQ(take_recorded(), std::vector<ULONG>{WM_PAINT});
    erase_answer = FALSE;
    desktop.uncover();
    while (WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE)) {
        WinDispatchMsg(0, &m);
    }
    // The client is asked even when it declines; its answer decides about the fill, not about
    // whether the message comes.
    EXPECT_EQ(take_recorded(), (std::vector<ULONG>{WM_ERASEBACKGROUND, WM_PAINT}));
}

TEST_F(QueueTest, CloseFromTheWindowListReachesTheClient)
{
    make_window();
    take_recorded();
    desktop.close_from_window_list();
    QMSG m;
    // The close request waits in the queue like a posted message. It is taken out but not
    // dispatched, so the window's handling of it does not run here.
    ASSERT_TRUE(WinPeekMsg(0, &m, NULLHANDLE, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.msg, WM_CLOSE);
}

} // namespace
