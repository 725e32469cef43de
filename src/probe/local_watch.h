// The watcher of a mailbox on this machine: inotify on a Maildir's new/ and cur/, or on the
// folder of an mbox file (only that file's changes count), asks the window for its ordinary
// check (WM_USER_CHECK_NOW) when mail comes, goes or is marked. Reading the files costs no
// login, so the check itself counts; the watcher never publishes. Bursts fold: at most one
// request per fold (a second), and a change during the fold gives one more at its end. It adds
// no timer: it waits in the kernel.
#pragma once

#include "pm/types.h"

// Window thread. Starts the watcher for the connection file's Maildir or mbox account (nothing
// for any other account); hwnd receives its requests. A folder that does not exist yet is not
// watched: its mail shows at the interval's checks.
void start_local_watch(HWND hwnd);
// The program's end: the watcher ends at once.
void stop_local_watch();
// The window took a request: the next one may be posted (one in the queue at a time).
void local_request_taken();

// For tests: the fold of the next watcher started, in milliseconds (a second unless set).
void set_local_fold_ms(int ms);
// For tests: how many checks the watcher asked for, posted or folded into one in the queue.
int local_watch_asked();
// For tests: whether a watcher runs, with how many watches.
int local_watches();
