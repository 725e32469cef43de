// The account beyond yotra33.ini's address and password: its user, and how the server is
// spoken to when a connection file (account/connection_file.h) stands beside yotra33.ini. Part
// of the shared state: the settings step fills it; every check, the push watcher and
// yotra-account --check make their target from it and yotra33.ini's address
// (probe/check_target.h). The password is not part of it: it stays in yotra33.ini's buffer, or
// comes from the password command at each check.
#pragma once

#include <netinet/in.h>

#include <string>

enum class Security { none, starttls, tls };
// POP3 counts every message kept in the mailbox; IMAP counts the unread ones, and so do the
// local mailboxes (maildir, mbox), read on this machine without a server.
enum class Protocol { pop3, imap, maildir, mbox };
// How the login proves who the user is: the password (PLAIN, LOGIN, USER/PASS), or an OAuth2
// access token (SASL XOAUTH2, or OAUTHBEARER of RFC 7628).
enum class Auth { plain, xoauth2, oauthbearer };

// The mailbox an IMAP account counts when its file names none.
inline constexpr const char* kDefaultMailbox = "INBOX";

struct AccountRecord {
    bool present = false; // a connection file stands beside yotra33.ini; false: the old conversation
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
    // IMAP only: a session of its own in IDLE reports new mail between the interval's checks.
    // Off for a provider that allows few connections per account.
    bool push = true;
    // maildir, mbox: the mailbox on this machine (a Maildir's folder, an mbox file). `mailbox`
    // then names a Maildir++ folder inside it (".Lists"); INBOX is the Maildir itself.
    std::string path{};
    // A desktop notification when the count rises (probe/desktop_notice.h); off unless asked.
    bool notify = false;
    // Run when that notification is clicked, as the password command is run; empty: no action.
    std::string open_command{};

    bool operator==(const AccountRecord&) const = default;
};

// The account as the settings step read it at the start: set before any thread begins, then
// only read. Whether a connection file stands beside yotra33.ini is settled here for the run.
extern AccountRecord account_record;

// The account as the latest check read it: a connection file is read again at every check, so
// an edit counts at the next one. Any thread; until a check stores one, the start's account.
AccountRecord latest_account();
// Stores what a check read; true when it differs from the account before it.
bool store_latest_account(const AccountRecord& account);
// Back to the start's account (the settings step, and tests between programs).
void forget_latest_account();

// A mailbox on this machine, read without a server: the host, TLS and the login mean nothing.
inline bool local_protocol(Protocol protocol)
{
    return protocol == Protocol::maildir || protocol == Protocol::mbox;
}

// How the account is spoken to, as people are told: "POP3 over TLS", "IMAP with STARTTLS", ...,
// or, without a connection file, "the conversation of yotra33.ini alone".
std::string mode_name(const AccountRecord& account);

// The server as the user knows it: the connection file's host, else yotra33.ini's address.
std::string server_name(const AccountRecord& account, const sockaddr_in& server);
