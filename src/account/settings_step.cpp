#include "account/settings_step.h"

#include <netinet/in.h>

#include <cstring>
#include <string>

#include "account/connection_file.h"
#include "account/connection_step.h"
#include "account/dialog.h"
#include "account/host.h"
#include "account/settings_file.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/owner_check.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/win.h"

void settings_step(HWND hwnd)
{
    account_record = {};
    // Whatever a check of an earlier program in this process read is no part of this one.
    forget_latest_account();
    // Whoever may change this folder may put a connection file of theirs beside the account, or
    // take the account's away, and so decide where the password goes: nothing of it is read or
    // written, and no check can reach a server before the program ends.
    if (const std::string distrust = untrusted_account_folder(kSettingsFile); !distrust.empty()) {
        server = {};
        info_msg(distrust.c_str());
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return;
    }
    if (read_settings_file(kSettingsFile, server, user, pass)) {
        take_connection_file(hwnd);
        return;
    }

    const ULONG result = WinDlgBox(HWND_DESKTOP, frame, dialog, NULLHANDLE, ID_DLG_ACCOUNT, nullptr);
    if (result == 0) {
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return;
    }
    // A dialog that could not be shown took no account: taking its result as accepted would
    // store an empty account with the zero address, and no later start would ask again.
    if (result == DID_ERROR) {
        error_msg("WinDlgBox()", 0);
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return;
    }

    const bool address_valid = parse_host(&server, host) != 0;
    if (!address_valid) {
        set_msg((std::string(host) + " is not a valid address or name").c_str());
        info_msg(msg_copy().c_str());
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        // The file is written all the same, with the all-zero address: the next start asks
        // nothing and every check fails until the user deletes the file.
    }

    server.sin_port = port_field(port);
    std::memset(server.sin_zero, 0, sizeof server.sin_zero);

    // The account serves this run whether or not it could be stored; after a failed write the
    // next start simply asks again.
    const AccountRecord meant = dialog_connection(address_valid);
    account_record = meant;
    std::string problem;
    // Checked before anything is written: a connection file that read back otherwise would end
    // every later start with a box, or name another user or host.
    if (meant.present && !connection_storable(meant, &problem)) {
        info_msg((std::string(kConnectionFile) + " cannot hold this account (" + problem +
                  "); the account is not stored.")
                     .c_str());
        return;
    }
    if (write_settings_file(kSettingsFile, server, user, pass) == SettingsWrite::written &&
        !settle_connection_file(meant, &problem)) {
        info_msg(problem.c_str());
    }
}
