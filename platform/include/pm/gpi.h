// Drawing calls of the stand-in. Coordinates are client pixels with the origin in the lower-left
// corner, x to the right and y upwards.
#pragma once

#include "pm/types.h"

// Colour indices of the default colour table.
constexpr LONG CLR_WHITE = -2;
constexpr LONG CLR_BLACK = -1;
constexpr LONG CLR_BACKGROUND = 0;
constexpr LONG CLR_BLUE = 1;
constexpr LONG CLR_RED = 2;
constexpr LONG CLR_PINK = 3;
constexpr LONG CLR_GREEN = 4;
constexpr LONG CLR_CYAN = 5;
constexpr LONG CLR_YELLOW = 6;
constexpr LONG CLR_NEUTRAL = 7;
constexpr LONG CLR_DARKGRAY = 8;
constexpr LONG CLR_PALEGRAY = 15;

// The system colour the frame fills an uncovered client with.
constexpr LONG SYSCLR_WINDOW = -20;

// Background mixes.
constexpr LONG BM_LEAVEALONE = 5;
constexpr LONG BM_OVERPAINT = 2;

// WinDrawBitmap flags.
constexpr ULONG DBM_NORMAL = 0x0000;

HBITMAP GpiLoadBitmap(HPS hps, HMODULE module, ULONG id, LONG width, LONG height);
BOOL GpiDeleteBitmap(HBITMAP hbm);
BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL* src, const POINTL* dst, LONG fg, LONG bg, ULONG flags);
BOOL GpiSetColor(HPS hps, LONG color);
BOOL GpiSetBackColor(HPS hps, LONG color);
BOOL GpiSetBackMix(HPS hps, LONG mix);
LONG GpiCharStringAt(HPS hps, const POINTL* start, LONG count, PCSZ chars);
BOOL GpiMove(HPS hps, const POINTL* point);
LONG GpiPolyLine(HPS hps, LONG count, const POINTL* points);
