// A window of the test's own on the headless desktop, made on the calling thread: a test
// fixture derives from it to have the anchor block, queue, frame and client as its members.
#pragma once

#include <gtest/gtest.h>

#include "pm/pm.h"

struct TestWindow {
    // The anchor block, the message queue and the window class `class_name` with `proc`.
    ::testing::AssertionResult open_queue(const char* class_name, PFNWP proc, ULONG class_style = 0);
    // The frame and client of that class (its WM_CREATE runs here), hidden, of the default size.
    ::testing::AssertionResult create_window(const char* class_name, const char* title = "", ULONG id = 1);
    // Destroys the window, the queue and the anchor block, each one that was made.
    void close_window();

    HAB hab = 0;
    HMQ hmq = 0;
    HWND frame = 0;
    HWND client = 0;
};
