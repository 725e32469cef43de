// The two reporting routines. Both run on the window thread only.
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "globals.h"
#include "pm/pm.h"

// The box is owned by the frame window; if it cannot be opened, the beep is the only sign left to
// the user.
int info_msg(const char* s)
{
    if (WinMessageBox(HWND_DESKTOP, frame, s, kTitle, 0, MB_MOVEABLE) != 0) {
        return 1;
    }
    DosBeep(1000, 200);
    return 0;
}

int error_msg(const char* s, ULONG rc)
{
    // snprintf bounds the report to the buffer: a long name or text is cut, never overflows.
    char err_msg[800];
    // Fetched first, because the error information belongs to the last failed window call and a
    // later call could replace it.
    PERRINFO win_error = WinGetErrorInfo(hab);
    if (win_error != nullptr) {
        const auto* block = reinterpret_cast<const char*>(win_error);
        ULONG error_str_offset = 0;
        // The field holds the offset of an array of offsets, whose first entry leads to the text:
        // with 24 there and 28 stored at block + 24, the text starts at block + 28.
        std::memcpy(&error_str_offset, block + win_error->offaoffszMsg, sizeof error_str_offset);
        const char* error_str = block + error_str_offset;
        if (rc != 0) {
            std::snprintf(err_msg, sizeof err_msg, "DosError %d\n%s: 0x%lX\n%s", static_cast<int>(rc), s,
                          static_cast<unsigned long>(win_error->idError), error_str);
        } else {
            std::snprintf(err_msg, sizeof err_msg, "Error\n%s: 0x%lX\n%s", s,
                          static_cast<unsigned long>(win_error->idError), error_str);
        }
        // error_str points into this block, so it is freed only after the text has been copied.
        WinFreeErrorInfo(win_error);
    } else if (rc != 0) {
        std::snprintf(err_msg, sizeof err_msg, "DosError %d\n%s:\n%s", static_cast<int>(rc), s,
                      "No ErrorInfo available");
    } else {
        std::snprintf(err_msg, sizeof err_msg, "Error\n%s:\n%s", s, "No ErrorInfo available");
    }
    info_msg(err_msg);
    return 1;
}
