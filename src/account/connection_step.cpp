#include "account/connection_step.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "account/settings_file.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/owner_check.h"
#include "pm/win.h"

namespace {

// Why the file read cannot serve the account of yotra33.ini; empty when it can.
std::string refusal(const ConnectionRead& read)
{
    if (read.result == ConnectionRead::Result::malformed) {
        return read.error;
    }
    if (read.result == ConnectionRead::Result::read && read.setting.user != user) {
        return std::string(kConnectionFile) + " was written for the user \"" + read.setting.user +
               "\", not for the account in " + kSettingsFile +
               ": write it anew with yotra-account, or remove it.";
    }
    return {};
}

} // namespace

void take_connection_file(HWND hwnd)
{
    account_record = {};
    ConnectionRead read = read_connection_file(kConnectionFile);
    std::string problem = refusal(read);
    if (problem.empty()) {
        account_record = read.setting;
        return;
    }
    // Rather no check at all than one in the old conversation, which would send the password
    // in the clear to a server that expects TLS.
    server = {};
    info_msg(problem.c_str());
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
}

bool reread_connection_file(AccountRecord* account, std::string* problem)
{
    if (std::string distrust = untrusted_account_folder(kSettingsFile); !distrust.empty()) {
        *problem = std::move(distrust);
        return false;
    }
    ConnectionRead read = read_connection_file(kConnectionFile);
    if (read.result == ConnectionRead::Result::absent) {
        // Not the old conversation in its place: that would send the password in the clear to
        // a server that expects TLS.
        *problem = std::string(kConnectionFile) +
                   " is gone since yotra started, and it says how the password goes: nothing is sent "
                   "without it; write it anew with yotra-account.";
        return false;
    }
    if (std::string refused = refusal(read); !refused.empty()) {
        *problem = std::move(refused);
        return false;
    }
    *account = std::move(read.setting);
    return true;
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
