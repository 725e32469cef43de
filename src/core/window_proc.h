// The client window procedure of the notifier window.
#pragma once

#include "pm/types.h"

MRESULT WinMain(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
