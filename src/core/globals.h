// The notifier's program-wide state, shared by the window thread and the probe thread.
//
// Flags and ids are atomic words. The status texts (string1, string2, msg_str) and bit are
// written and read as a whole under status_lock: use the helpers of status.h rather than
// touching them directly.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>

#include "pm/pm.h"

extern int args;
extern HAB hab;
extern HWND frame;
extern LONG x;
extern LONG y;
extern LONG max_x;
extern LONG max_y;
extern ULONG intervall;
extern std::atomic<int> mail;
extern std::atomic<int> verbose;
extern std::atomic<int> nolp_on;
extern APIRET rc;

extern std::mutex status_lock;
extern char string1[15];
extern char string2[15];
extern std::atomic<int> bit;
extern char msg_str[120];

extern HBITMAP bitmap[4];
extern TID t_id;
extern HWND* hwnd_tmp;

extern sockaddr_in server;
extern char host[80];
extern char user[80];
extern char pass[80];
extern int port;

// Ticks since the last start of a probe or the last reset; the window procedure's own.
extern int count;

// The program's title: window list, message boxes, usage text.
inline constexpr const char* kTitle = "Yotra 3.5, 27.3.97";

// Puts every variable back to its initial value, as at process start. For running the
// program more than once in one process (the tests do).
void reset_globals();
