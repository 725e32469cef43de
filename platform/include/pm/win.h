// Window functions of the stand-in: anchor block, queue, classes, frame windows, the message
// loop, timers, invalidation, message boxes, dialogs and error information.
//
// Threading: everything here belongs to the thread that created the queue, except
// WinPostMsg and WinInvalidateRegion, which any thread may call.
#pragma once

#include "pm/types.h"

// Messages.
constexpr ULONG WM_CREATE = 0x0001;
constexpr ULONG WM_COMMAND = 0x0020;
constexpr ULONG WM_CONTROL = 0x0030;
constexpr ULONG WM_CLOSE = 0x0029;
constexpr ULONG WM_QUIT = 0x002A;
constexpr ULONG WM_PAINT = 0x0023;
constexpr ULONG WM_TIMER = 0x0024;
constexpr ULONG WM_ERASEBACKGROUND = 0x004F;
constexpr ULONG WM_BUTTON1DBLCLK = 0x0073;

// Entry field notification codes (high word of mp1 of WM_CONTROL).
constexpr USHORT EN_CHANGE = 0x0004;

// Special window handles.
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_TOP = 3;

// Class styles.
constexpr ULONG CS_SIZEREDRAW = 0x00000004;

// Window styles.
constexpr ULONG WS_VISIBLE = 0x80000000;
constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
constexpr ULONG WS_SAVEBITS = 0x04000000;
constexpr ULONG WS_SYNCPAINT = 0x02000000;
constexpr ULONG WS_GROUP = 0x00010000;
constexpr ULONG WS_TABSTOP = 0x00020000;

// Frame creation flags.
constexpr ULONG FCF_TITLEBAR = 0x00000001;
constexpr ULONG FCF_SYSMENU = 0x00000002;
constexpr ULONG FCF_TASKLIST = 0x00000800;

// Frame styles.
constexpr ULONG FS_DLGBORDER = 0x00000004;
constexpr ULONG FS_MOUSEALIGN = 0x00000040;

// Static control styles.
constexpr ULONG SS_TEXT = 0x0001;
constexpr ULONG DT_LEFT = 0x0000;
constexpr ULONG DT_TOP = 0x0000;

// Entry field styles.
constexpr ULONG ES_LEFT = 0x0000;
constexpr ULONG ES_AUTOSCROLL = 0x0004;
constexpr ULONG ES_MARGIN = 0x0008;
constexpr ULONG ES_UNREADABLE = 0x0080;

// Button styles.
constexpr ULONG BS_PUSHBUTTON = 0;

// Window classes of the controls a dialog template may hold.
inline constexpr PCSZ WC_FRAME = "#1";
inline constexpr PCSZ WC_BUTTON = "#3";
inline constexpr PCSZ WC_ENTRYFIELD = "#6";
inline constexpr PCSZ WC_STATIC = "#5";

// Dialog results.
constexpr ULONG DID_ERROR = 0xFFFF;

// WinSetWindowPos flags.
constexpr ULONG SWP_SIZE = 0x0001;
constexpr ULONG SWP_MOVE = 0x0002;
constexpr ULONG SWP_SHOW = 0x0008;

// WinQuerySysValue.
constexpr LONG SV_CXSCREEN = 20;
constexpr LONG SV_CYSCREEN = 21;

// Message box styles. WinMessageBox returns 0 when no box could be shown.
constexpr ULONG MB_MOVEABLE = 0x4000;

// Anchor block, queue, class and window.
HAB WinInitialize(ULONG options);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinRegisterClass(HAB hab, PCSZ class_name, PFNWP proc, ULONG style, ULONG window_words);
HWND WinCreateStdWindow(HWND parent, ULONG frame_style, ULONG* create_flags, PCSZ class_name, PCSZ title,
                        ULONG client_style, HMODULE module, ULONG id, HWND* client);
BOOL WinDestroyWindow(HWND hwnd);
LONG WinQuerySysValue(HWND desktop, LONG index);
BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG flags);
HWND WinWindowFromID(HWND parent, ULONG id);

// Messages.
BOOL WinGetMsg(HAB hab, PQMSG msg, HWND filter, ULONG first, ULONG last);
MRESULT WinDispatchMsg(HAB hab, const QMSG* msg);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinInvalidateRegion(HWND hwnd, LHANDLE region, BOOL include_children);

// Timers.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG id, ULONG timeout_ms);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG id);

// Message boxes.
ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ title, ULONG id, ULONG style);

// Dialogs.
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP dlg_proc, HMODULE module, ULONG id, PVOID create_params);
BOOL WinDismissDlg(HWND dlg, ULONG result);
MRESULT WinDefDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
LONG WinQueryWindowText(HWND hwnd, LONG buffer_size, PSZ buffer);

// Error information.
PERRINFO WinGetErrorInfo(HAB hab);
BOOL WinFreeErrorInfo(PERRINFO info);

// Painting (the drawing calls are in pm/gpi.h).
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL update);
BOOL WinEndPaint(HPS hps);
