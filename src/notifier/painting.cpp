// The status pictures and the repaint of the notifier window.
#include "notifier/painting.h"

#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/messages.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/pm.h"

namespace {

// One blank character cell wider than a status line, so a run wipes whatever the last
// repaint wrote there.
constexpr char kBlanks[] = "               ";
constexpr LONG kBlankCount = sizeof kBlanks - 1;

void blank_run(HPS hps, POINTL pt)
{
    GpiCharStringAt(hps, &pt, kBlankCount, kBlanks);
}

// A status line over its own run of blanks at the same point.
void status_line(HPS hps, POINTL pt, const char (&line)[15])
{
    blank_run(hps, pt);
    GpiCharStringAt(hps, &pt, static_cast<LONG>(strnlen(line, sizeof line - 1)), line);
}

} // namespace

bool load_pictures(HWND hwnd)
{
    RECTL rect;
    // The presentation space is only the target device for the pictures; nothing is drawn.
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rect);
    if (hps == NULLHANDLE) {
        error_msg("WinBeginPaint()", 0);
        WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
        return false;
    }
    for (ULONG id = ID_BMP_MAIL; id <= ID_BMP_NEUTRAL; ++id) {
        bitmap[id - ID_BMP_MAIL] = GpiLoadBitmap(hps, NULLHANDLE, id, 40, 40);
        if (bitmap[id - ID_BMP_MAIL] == NULLHANDLE) {
            WinEndPaint(hps);
            error_msg("GpiLoadBitmap()", 0);
            WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
            return false;
        }
    }
    WinEndPaint(hps);
    return true;
}

MRESULT erase_background(HWND /*hwnd*/)
{
    return MRFROMLONG(TRUE);
}

MRESULT paint(HWND hwnd)
{
    RECTL rect;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rect);
    if (hps == NULLHANDLE) {
        error_msg("WinBeginPaint()", 0);
        WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
        return MRFROMLONG(0);
    }
    // One consistent copy, so a probe writing meanwhile cannot tear the lines.
    const StatusCopy status = status_copy();

    POINTL pt = {1, 1};
    // Before the first status is set, or after a failed load, there is no picture to show:
    // the place stays as it is.
    if (status.bit >= ID_BMP_MAIL && status.bit <= ID_BMP_NEUTRAL && bitmap[status.bit - ID_BMP_MAIL] != 0) {
        WinDrawBitmap(hps, bitmap[status.bit - ID_BMP_MAIL], nullptr, &pt, 0, 0, DBM_NORMAL);
    }

    GpiSetBackColor(hps, CLR_WHITE);
    GpiSetColor(hps, CLR_BLACK);
    GpiSetBackMix(hps, BM_OVERPAINT);

    blank_run(hps, {45, 0});
    blank_run(hps, {45, 14});
    blank_run(hps, {45, 28});

    if (status.string2[0] != '\0') {
        status_line(hps, {46, 27}, status.string1);
        status_line(hps, {46, 6}, status.string2);
    } else {
        status_line(hps, {46, 16}, status.string1);
    }

    // The frame comes last, so that runs reaching the window's edge do not cover it. The
    // first point repeats the current position.
    POINTL pa[5] = {{0, 0}, {109, 0}, {109, 41}, {0, 41}, {0, 0}};
    GpiMove(hps, &pa[0]);
    GpiPolyLine(hps, 5, pa);

    WinEndPaint(hps);

    // Shown after the drawing has ended, so the new status is already behind the box.
    const std::string pending = msg_copy();
    if (!pending.empty()) {
        info_msg(pending.c_str());
    }
    return MRFROMLONG(0);
}
