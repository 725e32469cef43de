// How the account's server is spoken to, beyond yotra33.ini: part of the shared state, since
// the settings step sets it from the connection file (account/connection_file.h) and every check
// reads it.
#pragma once

#include <string>

enum class Security { none, starttls, tls };
// POP3 counts every message kept in the mailbox; IMAP counts the unread ones.
enum class Protocol { pop3, imap };
// How the login proves who the user is: the password (PLAIN, LOGIN, USER/PASS), or an OAuth2
// access token (SASL XOAUTH2, or OAUTHBEARER of RFC 7628).
enum class Auth { plain, xoauth2, oauthbearer };

// The mailbox an IMAP account counts when its file names none.
inline constexpr const char* kDefaultMailbox = "INBOX";

struct ConnectionSetting {
    bool present = false; // false: no file, the old conversation
    std::string user;     // the account's user name, as in yotra33.ini
    std::string host;     // name the server is looked up by and its certificate must carry
    Security security = Security::tls;
    std::string cafile; // empty: the system's trust store only
    Protocol protocol = Protocol::pop3;
    std::string mailbox = kDefaultMailbox; // imap only
    // The command whose first line of output is the secret at each check; empty: the password
    // of yotra33.ini.
    std::string password_command{};
    Auth auth = Auth::plain; // anything but plain takes the token from password_command
};

// The setting every check of this run uses: set by the settings step, read by the probe.
extern ConnectionSetting connection_setting;
