// A Dovecot POP3 server of the test's own, on a free port of 127.0.0.1, with a maildir of a
// few messages for the test account, and IMAP beside it when asked for. Started fresh per test:
// every failed login makes Dovecot delay the next ones from the same address.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pop3 {

// The TLS versions the server speaks.
enum class TlsVersions {
    modern,     // 1.2 and 1.3, as Dovecot does by default
    only_1_2,   // at most 1.2
    only_1_3,   // at least 1.3
    before_1_2, // only 1.0 and 1.1, as an old server does
};

// What the server speaks besides POP3.
enum class Services {
    pop3,
    pop3_and_imap, // IMAP too (and IMAP over TLS with a certificate); needs imap_available()
};

class DovecotServer {
  public:
    // The server binary, or empty when Dovecot is not installed.
    static std::string binary();
    // Whether Dovecot's IMAP service (Debian's dovecot-imapd) is installed.
    static bool imap_available();

    // Writes the configuration, the account (user, password) and the maildir with `messages`
    // (the first half in new/, the rest in cur/), starts the server and waits for its greeting.
    DovecotServer(const std::string& user, const std::string& password,
                  const std::vector<std::string>& messages, Services services = Services::pop3);
    // The same with TLS: STLS (STARTTLS) on the plain ports, and POP3 (IMAP) over TLS on ports
    // of their own, all with the certificate and key (PEM files) given. Its log names the TLS
    // version and cipher of each login.
    DovecotServer(const std::string& user, const std::string& password,
                  const std::vector<std::string>& messages, const std::string& cert, const std::string& key,
                  TlsVersions versions = TlsVersions::modern, Services services = Services::pop3);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; } // why it is not ready
    sockaddr_in address() const;
    sockaddr_in tls_address() const;      // POP3 over TLS; only with a certificate
    sockaddr_in imap_address() const;     // plain IMAP (with STARTTLS given a certificate)
    sockaddr_in imap_tls_address() const; // IMAP over TLS; only with a certificate

    // The server's own folder: its dovecot.conf, and the users' Maildirs under mail/USER.
    const std::filesystem::path& folder() const { return dir_; }

    // Waits (bounded) until the server's log holds `text`; the log's text, or empty on time-out.
    std::string wait_for_log(const std::string& text, std::chrono::milliseconds limit) const;

    // Every message of the mailbox as (its text, its flags), sorted: a message deleted,
    // changed or marked shows here. A move from new/ to cur/ without flags does not.
    std::vector<std::pair<std::string, std::string>> mailbox() const;

    // Adds a mailbox beside the inbox with these messages, unread, named as Maildir++ keeps it
    // on disk (after a dot, in modified UTF-7: "Entw&APw-rfe" is "Entwürfe"). False when it
    // cannot be written.
    bool add_mailbox(const std::string& stored_name, const std::vector<std::string>& messages);
    // Delivers a message as a delivery agent does (tmp/, then new/): unread, found by the
    // server at its next look. False when it cannot be written.
    bool deliver(const std::string& message);
    // Marks the message with this text read (the S flag), as a mail program that read it
    // does; false when there is no unread one.
    bool mark_read(const std::string& message);
    // The account's password from now on, as a user who changed it elsewhere; false when it
    // cannot be written.
    bool change_password(const std::string& password);

  private:
    bool prepare(const std::string& user, const std::string& password,
                 const std::vector<std::string>& messages);
    bool start();
    std::string tls_settings() const;
    void stop();
    bool greets() const;

    std::filesystem::path dir_;
    std::filesystem::path maildir_;
    std::string user_;
    std::uint16_t port_ = 0;
    std::uint16_t tls_port_ = 0;
    std::uint16_t imap_port_ = 0;
    std::uint16_t imap_tls_port_ = 0;
    int delivered_ = 0;
    std::string cert_;
    std::string key_;
    TlsVersions versions_ = TlsVersions::modern;
    Services services_ = Services::pop3;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string problem_;
};

} // namespace pop3
