// Everything for the user goes through info_msg; failed platform calls through error_msg.
#pragma once

#include "pm/types.h"

// Shows s in a movable message box with one OK button; 1 when shown, 0 (and a beep) when not.
int info_msg(const char* s);
// Reports the failed call s (with its control program code rc, or 0) in three lines.
int error_msg(const char* s, ULONG rc);
