#include "account/connection_step.h"

#include <unistd.h>

#include <string>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "core/globals.h"
#include "core/messages.h"
#include "pm/win.h"

void take_connection_file(HWND hwnd)
{
    connection_setting = {};
    ConnectionRead read = read_connection_file(kConnectionFile);
    std::string problem;
    if (read.result == ConnectionRead::Result::malformed) {
        problem = read.error;
    } else if (read.result == ConnectionRead::Result::read && read.setting.user != user) {
        problem = std::string(kConnectionFile) + " was written for the user \"" + read.setting.user +
                  "\", not for the account in " + kSettingsFile +
                  ": write it anew with yotra-account, or remove it.";
    } else {
        connection_setting = read.setting;
        return;
    }
    // Rather no check at all than one in the old conversation, which would send the password
    // in the clear to a server that expects TLS.
    server = {};
    info_msg(problem.c_str());
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
}

void store_connection_file(bool stored, bool address_valid)
{
    connection_setting = {};
    std::string error;
    // The file names the account's user; an account without a user name cannot log in with
    // USER at all, and the old conversation sends its password only after a "+OK" to the user
    // line, which no TLS port gives to plain text.
    if (port != kPop3sPort || !address_valid || user[0] == '\0') {
        if (stored && !remove_connection_file(kConnectionFile, &error)) {
            info_msg((std::string(kConnectionFile) + " of an earlier account cannot be removed: " + error)
                         .c_str());
        }
        return;
    }
    ConnectionSetting setting;
    setting.present = true;
    setting.user = user;
    setting.host = host;
    setting.security = Security::tls;
    // The account serves this run either way.
    connection_setting = setting;
    if (!stored) {
        return;
    }
    if (!write_connection_file(kConnectionFile, setting, &error)) {
        // Without its connection file the stored account would be spoken to in the clear: it
        // goes, and the next start asks again.
        ::unlink(kSettingsFile);
        info_msg(
            (std::string(kConnectionFile) + " cannot be written (" + error + "); the account is not stored.")
                .c_str());
    }
}
