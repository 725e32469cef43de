#include "account/connection_step.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account/settings_file.h"
#include "core/globals.h"
#include "core/messages.h"
#include "pm/win.h"

void take_connection_file(HWND hwnd)
{
    account_record = {};
    ConnectionRead read = read_connection_file(kConnectionFile);
    std::string problem;
    if (read.result == ConnectionRead::Result::malformed) {
        problem = read.error;
    } else if (read.result == ConnectionRead::Result::read && read.setting.user != user) {
        problem = std::string(kConnectionFile) + " was written for the user \"" + read.setting.user +
                  "\", not for the account in " + kSettingsFile +
                  ": write it anew with yotra-account, or remove it.";
    } else {
        account_record = read.setting;
        return;
    }
    // Rather no check at all than one in the old conversation, which would send the password
    // in the clear to a server that expects TLS.
    server = {};
    info_msg(problem.c_str());
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
}

AccountRecord dialog_connection(bool address_valid)
{
    AccountRecord setting;
    // The file names the account's user; an account without a user name cannot log in at all,
    // and the old conversation sends its password only after a "+OK" to the user line, which no
    // TLS port gives to plain text. Nor could it serve port 143: an IMAP server greets with
    // "* OK", and the old conversation ends the program with the greeting box.
    const bool wanted = port == kPop3sPort || port == kImapsPort || port == kImapPort;
    if (!wanted || !address_valid || user[0] == '\0') {
        return setting;
    }
    setting.present = true;
    setting.user = user;
    setting.host = host;
    setting.security = port == kImapPort ? Security::starttls : Security::tls;
    setting.protocol = port == kPop3sPort ? Protocol::pop3 : Protocol::imap;
    return setting;
}

bool settle_connection_file(const AccountRecord& setting, std::string* message)
{
    std::string error;
    if (setting.present ? write_connection_file(kConnectionFile, setting, &error)
                        : remove_connection_file(kConnectionFile, &error)) {
        return true;
    }
    *message = std::string(kConnectionFile) +
               (setting.present ? " cannot be written (" : " of an earlier account cannot be removed (") +
               error + "); the account is not stored.";
    if (::unlink(kSettingsFile) != 0 && errno != ENOENT) {
        *message += std::string(" Remove ") + kSettingsFile + " by hand (" + std::strerror(errno) +
                    ") before yotra starts here again.";
    }
    return false;
}
