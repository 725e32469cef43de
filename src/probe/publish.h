// The one step from a check's outcome to what the window shows: the status words and picture
// of its row in the table of outcomes, the -v text, and for the classic conversation's greeting
// that is not "+OK", the box that ends the program.
#pragma once

#include "pm/types.h"
#include "probe/conversation.h"

// Probe thread. Refused, like every publish, once the thread was killed.
void publish_outcome(const CheckOutcome& outcome, const AccountRecord& account, HWND hwnd);
// The push watcher's thread: a count read on its own session between checks, shown as a
// check's is (its row, an emptied -v text, a repaint). Dropped while a check runs: the check
// counts later and its count stands. True when shown.
bool publish_watched_count(const CheckOutcome& outcome, const AccountRecord& account, HWND hwnd);
