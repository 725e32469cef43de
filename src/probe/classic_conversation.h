// The conversation of yotra33.ini alone, as the probe speaks it for an account without a
// connection file (the one after it lives in modern_conversation.h).
#pragma once

#include "pm/types.h"

// One check over the new socket sock (negative: none could be made), its outcome written to
// the shared status; a greeting that is not "+OK" closes the window (hwnd) through a box. The
// socket is left open for the caller to close.
void classic_conversation(int sock, HWND hwnd);
