// A Dovecot POP3 server of the test's own, on a free port of 127.0.0.1, with a maildir of a
// few messages for the test account. Started fresh per test: every failed login makes Dovecot
// delay the next ones from the same address.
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

class DovecotServer {
  public:
    // The server binary, or empty when Dovecot is not installed.
    static std::string binary();

    // Writes the configuration, the account (user, password) and the maildir with `messages`
    // (the first half in new/, the rest in cur/), starts the server and waits for its greeting.
    DovecotServer(const std::string& user, const std::string& password,
                  const std::vector<std::string>& messages);
    // The same with TLS: STLS on the plain port, and POP3 over TLS on a port of its own, both
    // with the certificate and key (PEM files) given. Its log names the TLS version and cipher
    // of each login.
    DovecotServer(const std::string& user, const std::string& password,
                  const std::vector<std::string>& messages, const std::string& cert, const std::string& key,
                  TlsVersions versions = TlsVersions::modern);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; } // why it is not ready
    sockaddr_in address() const;
    sockaddr_in tls_address() const; // POP3 over TLS; only with a certificate

    // Waits (bounded) until the server's log holds `text`; the log's text, or empty on time-out.
    std::string wait_for_log(const std::string& text, std::chrono::milliseconds limit) const;

    // Every message of the mailbox as (its text, its flags), sorted: a message deleted,
    // changed or marked shows here. A move from new/ to cur/ without flags does not.
    std::vector<std::pair<std::string, std::string>> mailbox() const;

  private:
    bool prepare(const std::string& user, const std::string& password,
                 const std::vector<std::string>& messages);
    bool start();
    std::string tls_settings() const;
    void stop();
    bool greets() const;

    std::filesystem::path dir_;
    std::filesystem::path maildir_;
    std::uint16_t port_ = 0;
    std::uint16_t tls_port_ = 0;
    std::string cert_;
    std::string key_;
    TlsVersions versions_ = TlsVersions::modern;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string problem_;
};

} // namespace pop3
