#include "account/dialog.h"

#include "core/globals.h"
#include "core/messages.h"
#include "nolp.h"
#include "pm/win.h"

namespace {

// Every read of a field takes at most 79 characters and the terminating zero.
constexpr LONG kFieldBuffer = 80;

void read_field(HWND hwnd_dlg, ULONG id, char* buffer)
{
    WinQueryWindowText(WinWindowFromID(hwnd_dlg, id), kFieldBuffer, buffer);
}

} // namespace

int decimal_value(const char* text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // Unsigned arithmetic wraps instead of overflowing, and the conversion to int keeps the
    // two's complement bits.
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10U + static_cast<unsigned>(*text - '0');
    }
    return static_cast<int>(negative ? 0U - value : value);
}

MRESULT dialog(HWND hwnd_dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case ID_BTN_OK:
            read_field(hwnd_dlg, ID_EF_HOST, host);
            // user doubles as the scratch buffer for the port text until the user name is read.
            read_field(hwnd_dlg, ID_EF_PORT, user);
            port = decimal_value(user);
            read_field(hwnd_dlg, ID_EF_USER, user);
            read_field(hwnd_dlg, ID_EF_PASS, pass);
            WinDismissDlg(hwnd_dlg, 1);
            return nullptr;
        case ID_BTN_CANCEL:
            WinDismissDlg(hwnd_dlg, 0);
            return nullptr;
        }
        break;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == ID_EF_PORT && SHORT2FROMMP(mp1) == EN_CHANGE) {
            read_field(hwnd_dlg, ID_EF_PORT, user);
            if (user[0] != '\0' && decimal_value(user) == 0) {
                info_msg("Please enter only the port number");
            }
        }
        break;
    }
    return WinDefDlgProc(hwnd_dlg, msg, mp1, mp2);
}
