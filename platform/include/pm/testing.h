// Calls and values of the stand-in that the program does not use and tests do: to look into a
// queue without waiting, to send a message directly, to free a bitmap, to read the last error,
// and colours and a mix beyond the program's own.
#pragma once

#include "pm/types.h"

// WinPeekMsg options.
constexpr ULONG PM_NOREMOVE = 0x0000;
constexpr ULONG PM_REMOVE = 0x0001;

// WinMessageBox's result for the OK button.
constexpr ULONG MBID_OK = 1;

constexpr LONG CLR_BLUE = 1;
constexpr LONG CLR_RED = 2;
constexpr LONG BM_LEAVEALONE = 5;

// Like WinGetMsg without waiting; PM_REMOVE takes the message out of the queue.
BOOL WinPeekMsg(HAB hab, PQMSG msg, HWND filter, ULONG first, ULONG last, ULONG options);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL GpiDeleteBitmap(HBITMAP hbm);
ERRORID WinGetLastError(HAB hab);
