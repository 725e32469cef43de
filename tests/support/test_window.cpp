/*
 * Builds a window in the order its parts depend on each other, anchor block, queue, class, then
 * frame and client, and takes it down in reverse. A failing step returns at once and leaves the
 * earlier handles in their members, where close_window finds them.
 */
#include "test_window.h"

::testing::AssertionResult TestWindow::open_queue(const char* class_name, PFNWP proc, ULONG class_style)
{
    hab = WinInitialize(0);
    if (hab == 0) {
        return ::testing::AssertionFailure() << "WinInitialize failed";
    }
    hmq = WinCreateMsgQueue(hab, 0);
    if (hmq == 0) {
        return ::testing::AssertionFailure() << "WinCreateMsgQueue failed";
    }
    if (!WinRegisterClass(hab, class_name, proc, class_style, 0)) {
        return ::testing::AssertionFailure() << "WinRegisterClass failed for " << class_name;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult TestWindow::create_window(const char* class_name, const char* title, ULONG id)
{
    ULONG flags = FCF_TASKLIST;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, class_name, title, 0, NULLHANDLE, id, &client);
    if (frame == 0 || client == 0) {
        return ::testing::AssertionFailure() << "WinCreateStdWindow failed for " << class_name;
    }
    return ::testing::AssertionSuccess();
}

// A handle of 0 means not made, and each one released goes back to 0, so a second call does
// nothing.
void TestWindow::close_window()
{
    if (frame != 0) {
        WinDestroyWindow(frame);
        frame = 0;
        // The client is a child of the frame and was destroyed with it.
        client = 0;
    }
    if (hmq != 0) {
        WinDestroyMsgQueue(hmq);
        hmq = 0;
    }
    if (hab != 0) {
        WinTerminate(hab);
        hab = 0;
    }
}
