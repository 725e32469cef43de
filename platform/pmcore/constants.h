// Values of the window system that the stand-in uses itself and the program never names:
// messages it sends on its own, styles of the controls it makes, return codes, and the system
// colour of a window.
#pragma once

#include "pm/types.h"

constexpr ULONG WM_DESTROY = 0x0002;
constexpr ULONG WM_INITDLG = 0x003B;

// Command sources (low word of mp2 of WM_COMMAND).
constexpr USHORT CMDSRC_PUSHBUTTON = 1;

constexpr ULONG WS_DISABLED = 0x40000000;

// Entry fields hold this many characters unless told otherwise.
constexpr ULONG ENTRYFIELD_DEFAULT_LIMIT = 32;

// DosSleep interrupted; DosKillThread for an unknown or ended thread.
constexpr APIRET ERROR_INTERRUPT = 95;
constexpr APIRET ERROR_INVALID_THREADID = 309;

// The system colour the frame fills an uncovered client with.
constexpr LONG SYSCLR_WINDOW = -20;
