// A TLS server that completes the handshake and then says nothing unless the test makes it
// speak: the openssl command's s_server on a free port of 127.0.0.1, its input a pipe (what the
// test writes there in one piece goes to the client in one TLS record). What it prints (the
// client's bytes among them) tells the test how far a connection got.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "test_ca.h"

namespace probe_test {

class SilentTlsServer {
  public:
    explicit SilentTlsServer(const CertificatePair& pair);
    ~SilentTlsServer();
    SilentTlsServer(const SilentTlsServer&) = delete;
    SilentTlsServer& operator=(const SilentTlsServer&) = delete;

    bool ready() const { return ready_; } // listening
    sockaddr_in address() const;
    // Bounded waits: a handshake has completed; the client has closed the connection.
    bool wait_for_session(std::chrono::milliseconds limit) const;
    bool wait_for_close(std::chrono::milliseconds limit) const;
    // The client sent `text` (s_server prints what it receives), within the limit.
    bool heard(const std::string& text, std::chrono::milliseconds limit) const
    {
        return wait_for_output(text, limit);
    }
    // Sends the bytes to the client, in one write and so in one record.
    void say(const std::string& bytes) const;

  private:
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

    std::string log_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

} // namespace probe_test
