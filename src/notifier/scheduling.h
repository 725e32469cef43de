// When checks run: the creation step, the tick with its watchdog, and the check at once.
#pragma once

#include "pm/types.h"

// The last step of WM_CREATE: timer, first status, first check.
void creation_step(HWND hwnd);
// WM_TIMER.
MRESULT tick(HWND hwnd);
// WM_BUTTON1DBLCLK.
MRESULT check_at_once(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WM_USER_CHECK_NOW: the push watcher saw a change it could not count on its own session (the
// server refused its SEARCH); a check at once, or after the running one.
MRESULT check_on_request(HWND hwnd);
