// What every conversation with the account's server shares: where a check goes and how
// (CheckTarget), what it waits for at the moment (CheckStage), how it ended (CheckOutcome), and
// the first steps every one of them takes (the host looked up, the connection made and, for
// implicit TLS, secured). The conversations themselves (classic, POP3, IMAP) each take a
// reached server and return an outcome; none of them knows another.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "core/account_record.h"

// What a run waits for at the moment. Whoever ends a run from outside reads it afterwards, to
// say what never came: a port that speaks TLS at once sends no greeting to a plain client.
enum class CheckStage {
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
    reading,    // a mailbox on this machine, read without a server
};

struct CheckTarget {
    // yotra33.ini alone: the conversation every account without a connection file speaks,
    // which the other fields below the address do not change.
    bool classic = false;
    Protocol protocol = Protocol::pop3;
    std::string mailbox = kDefaultMailbox; // imap, and a Maildir's Maildir++ folder
    std::string path;                      // maildir, mbox: the mailbox on this machine
    Security security = Security::none;
    std::string host;    // looked up for each check; empty: `address` as it stands
    std::string cafile;  // one more file of trusted authorities, or empty
    sockaddr_in address; // with a host, only its port is used
    const char* user = "";
    const char* pass = ""; // with auth other than plain: the access token
    Auth auth = Auth::plain;
    bool login = true; // false: only test that the server accepts the connection (and TLS)
    // When given, set before each wait, so that it tells where a killed run stood.
    std::atomic<CheckStage>* stage = nullptr;
};

struct CheckOutcome {
    enum class Kind {
        counted,        // `count` messages (IMAP: unread of `total`), from STAT when `from_stat`
        logged_in,      // an IMAP session's login stood (never the end of a check)
        reachable,      // no login asked for; the server accepted the connection
        no_socket,      // no socket could be made
        name_unknown,   // the host has no address (`reason`)
        connect_failed, // nobody accepted the connection
        tls_failed,     // no TLS session (`reason`)
        not_tls,        // the server answered the handshake in plain text (`reason` quotes it)
        certificate,    // the certificate is not valid for the host (`reason`)
        read_failed,    // the server closed the connection or a read failed; IMAP: a BYE
                        // (`line`), or a reply that cannot be read (`line`, `reason`)
        line_too_long,  // a line of the server (IMAP: a response's text) ran beyond
                        // kServerLineLimit bytes; the check read it no further
        bad_greeting,   // the greeting was no "+OK" (IMAP: "* OK" or "* PREAUTH") (`line`)
        stls_refused,   // the server refused STLS or STARTTLS (IMAP: PREAUTH too) (`line`)
        before_tls,     // after its OK to STLS or STARTTLS the server sent more before the
                        // handshake (`line` quotes the start): refused, as an injection would be
                        // (RFC 2595 4, RFC 3207 5)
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
        // The connection file, read again for this check, is gone or refused (`reason`: what a
        // refusal at the start says); nothing went to the server
        account_refused,
        // maildir, mbox
        unreadable, // the mailbox on this machine cannot be read, or is refused (`reason`)
        ended,      // the run was killed while it waited
    };
    Kind kind = Kind::ended;
    int count = 0;  // POP3: the messages kept; IMAP: the unread ones
    int total = -1; // IMAP: the messages in the mailbox, when the server said
    bool from_stat = false;
    std::string line;   // the server's line, where the kind names one
    std::string reason; // what went wrong, where the kind names one
    // The classic conversation sends the user name and the password again until the server
    // takes them: the last reply that refused one, whatever ended the run afterwards.
    std::string refused;
    // ended: where the run waited when it was ended; the classic conversation's read_failed:
    // which reply never came.
    CheckStage stage = CheckStage::looking_up;
};

// An outcome of `kind` with the server's line and the reason where the kind names them.
CheckOutcome outcome_of(CheckOutcome::Kind kind, std::string line = {}, std::string reason = {});

// The outcome of a server that sent `held` after its OK to STLS or STARTTLS, before the
// handshake: its first line quoted.
CheckOutcome sent_before_tls(const std::string& held);

// Whether the conversation may still end in order after an outcome of this kind: not once the
// connection is lost, nor in the middle of a line it gave up on.
bool ends_in_order(CheckOutcome::Kind kind);

// Outcomes that say the login itself was refused or is impossible, so that trying again with the
// same secret only costs the account failed logins.
bool refused_login(CheckOutcome::Kind kind);

// Tells whoever watches the target what the run is about to wait for.
void waiting_for(const CheckTarget& target, CheckStage stage);

// The first steps of a check over the new socket sock (negative: none could be made): the host
// looked up, the connection made and, for implicit TLS, secured. `reachable` when it stands (the
// caller ends TLS with end_tls and closes the socket), else what went wrong. Every wait ends at
// once when the run's thread is killed.
CheckOutcome reach_server(int sock, const CheckTarget& target);

// The outcome of a TLS start that left the connection unsecured; the conversations share it.
struct TlsStart;
CheckOutcome tls_outcome(const TlsStart& start);
