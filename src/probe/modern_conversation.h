// The conversation with today's POP3 servers (RFC 1939, RFC 2595, RFC 8314): implicit TLS or
// STLS before USER when asked for, USER and PASS once each, the count from "has N" in the reply
// to PASS or else from STAT, then QUIT; or, when the target asks for IMAP, the IMAP conversation
// (imap_conversation.h) over the same connection. Used by the probe when a connection file is
// present and by yotra-account --check.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "core/connection_setting.h"
#include "pm/types.h"

// What a run waits for at the moment. Whoever ends a run from outside reads it afterwards, to
// say what never came: a port that speaks TLS at once sends no greeting to a plain client.
enum class ModernStage {
    looking_up, // the host's address
    connecting,
    handshake, // the TLS handshake (at once, or after STLS)
    greeting,
    stls, // the reply to STLS
    user, // the reply to USER
    pass, // the reply to PASS
    stat, // the reply to STAT
    quit, // the reply to QUIT
    // IMAP (stls above stands for STARTTLS too)
    capability, // the reply to CAPABILITY
    login,      // the reply to AUTHENTICATE or LOGIN
    status,     // the reply to STATUS
    logout,     // the reply to LOGOUT
    secret,     // the password command's answer, before any connection
};

struct ModernTarget {
    Protocol protocol = Protocol::pop3;
    std::string mailbox = kDefaultMailbox; // imap only
    Security security = Security::none;
    std::string host;    // looked up for each check; empty: `address` as it stands
    std::string cafile;  // one more file of trusted authorities, or empty
    sockaddr_in address; // with a host, only its port is used
    const char* user = "";
    const char* pass = ""; // with auth other than plain: the access token
    Auth auth = Auth::plain;
    bool login = true; // false: only test that the server accepts the connection (and TLS)
    // When given, set before each wait, so that it tells where a killed run stood.
    std::atomic<ModernStage>* stage = nullptr;
};

struct ModernOutcome {
    enum class Kind {
        counted,        // `count` messages (IMAP: unread of `total`), from STAT when `from_stat`
        reachable,      // no login asked for; the server accepted the connection
        no_socket,      // no socket could be made
        name_unknown,   // the host has no address (`reason`)
        connect_failed, // nobody accepted the connection
        tls_failed,     // no TLS session (`reason`)
        not_tls,        // the server answered the handshake in plain text (`reason` quotes it)
        certificate,    // the certificate is not valid for the host (`reason`)
        read_failed,    // the server closed the connection or a read failed; IMAP: a BYE
                        // (`line`), or a reply that cannot be read (`line`, `reason`)
        bad_greeting,   // the greeting was no "+OK" (IMAP: "* OK" or "* PREAUTH") (`line`)
        stls_refused,   // the server refused STLS or STARTTLS (IMAP: PREAUTH too) (`line`)
        user_refused,   // -ERR to USER (`line`)
        pass_refused,   // -ERR to PASS (`line`)
        no_count,       // logged in, but the reply to STAT (STATUS) held no count (`line`)
        // IMAP
        login_refused,  // NO or BAD to the login (`line`)
        login_disabled, // the server takes no login on this connection (LOGINDISABLED, no PLAIN)
        no_mailbox,     // NO or BAD to STATUS: no such mailbox, or not for this user (`line`)
        // OAuth2 and password commands
        no_mechanism,  // the server offers not the SASL mechanism asked for (`reason` names it,
                       // `line` lists what it offers)
        secret_failed, // no secret to log in with: the password command failed, or the token
                       // cannot be sent (`reason`); nothing went to the server
        ended,         // the run was killed while it waited
    };
    Kind kind = Kind::ended;
    int count = 0;  // POP3: the messages kept; IMAP: the unread ones
    int total = -1; // IMAP: the messages in the mailbox, when the server said
    bool from_stat = false;
    std::string line;                            // the server's line, where the kind names one
    std::string reason;                          // what went wrong, where the kind names one
    ModernStage stage = ModernStage::looking_up; // ended: where the run waited when it was ended
};

// One check over the new socket sock (negative: none could be made). Every call that waits ends
// at once when the run's thread is killed. The socket is left open for the caller to close.
ModernOutcome modern_conversation(int sock, const ModernTarget& target);

// The first steps of a check over the new socket sock: the host looked up, the connection made
// and, for implicit TLS, secured. `reachable` when it stands (the caller ends TLS with end_tls
// and closes the socket), else what went wrong.
ModernOutcome reach_server(int sock, const ModernTarget& target);

// The outcome of a TLS start that left the connection unsecured; the conversations share it.
struct TlsStart;
ModernOutcome tls_outcome(const TlsStart& start);

// The probe's run over the connection file's setting: the conversation above, its outcome
// written to the shared status like the old conversation's. Unlike the old conversation it
// never closes the window (hwnd): a greeting that is not "+OK" arrives, with STLS, before TLS
// protects anything, and must not let anyone on the path end the program.
void check_modern(int sock, HWND hwnd);
// Where the account's checks go and how (yotra33.ini's server, the connection file's setting),
// without the login's user and secret.
ModernTarget account_target();
// The status, picture and -v text of an outcome, as check_modern publishes them.
void publish_modern_outcome(const ModernOutcome& outcome);
