// Writing and reading the status as a whole. Every write of a probe run goes through the
// publish_* calls, which refuse it once the run has been killed: after the watchdog's
// "time" / "out" nothing of the old run reaches the window.
#pragma once

#include <string>

#include "pm/types.h"

struct StatusCopy {
    char string1[15];
    char string2[15];
    int bit;
};

// Window thread: set the status lines and the picture (cut to 14 characters).
void set_status(const char* line1, const char* line2, int picture);
// The status as one consistent copy, for painting.
StatusCopy status_copy();

// The watchdog's end of a run: when a run is under way, kills its thread (the kill's return
// code goes to *kill_rc) and shows "time" / "out"; false when no run was under way. All under
// the status lock, so that the run can neither finish nor write between the test and the kill.
bool kill_run(TID tid, APIRET* kill_rc);

// msg_str: empty it, fill it (cut to 119 characters), or take a copy to show.
void clear_msg();
void set_msg(const char* text);
std::string msg_copy();

// Probe thread. Each returns false, and changes nothing, once the calling thread was killed.
bool publish_running(); // a run's first acts: empty msg_str, nolp_on = 1
bool publish_status(const char* line1, const char* line2, int picture, const char* message);
bool publish_message_and_close(HWND hwnd, const char* message); // bad greeting: msg_str, WM_CLOSE
bool publish_end(HWND hwnd);                                    // nolp_on = 0, repaint request
