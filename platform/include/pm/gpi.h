// Drawing calls of the stand-in. Coordinates are client pixels with the origin in the lower-left
// corner, x to the right and y upwards.
#pragma once

#include "pm/types.h"

// Colour indices of the default colour table.
constexpr LONG CLR_WHITE = -2;
constexpr LONG CLR_BLACK = -1;

// Background mixes.
constexpr LONG BM_OVERPAINT = 2;

// WinDrawBitmap flags.
constexpr ULONG DBM_NORMAL = 0x0000;

// width and height: 0 or the bitmap's own size (the stand-in does not stretch).
HBITMAP GpiLoadBitmap(HPS hps, HMODULE module, ULONG id, LONG width, LONG height);
// src: null, the whole bitmap (the stand-in takes no source rectangle).
BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL* src, const POINTL* dst, LONG fg, LONG bg, ULONG flags);
BOOL GpiSetColor(HPS hps, LONG color);
BOOL GpiSetBackColor(HPS hps, LONG color);
BOOL GpiSetBackMix(HPS hps, LONG mix);
LONG GpiCharStringAt(HPS hps, const POINTL* start, LONG count, PCSZ chars);
BOOL GpiMove(HPS hps, const POINTL* point);
// Horizontal and vertical lines only (all the stand-in draws); others are refused.
LONG GpiPolyLine(HPS hps, LONG count, const POINTL* points);
