// A probe test against a Dovecot server of its own with three messages for the test account,
// reached through a relay that records what the run sends. Needs Dovecot (YOTRA_REQUIRE_TOOL).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dovecot_server.h"
#include "loopback_relay.h"
#include "probe_fixture.h"

namespace probe_test {

class DovecotProbeTest : public ProbeTest {
  protected:
    static const std::vector<std::string> kMessages;

    void SetUp() override;
    void TearDown() override;

    // Starts the server (with POP3 over TLS and STLS, in `versions`, when a certificate and key
    // are given); a fatal failure when it does not come up.
    void start_server(const std::string& cert = "", const std::string& key = "",
                      pop3::TlsVersions versions = pop3::TlsVersions::modern,
                      pop3::Services services = pop3::Services::pop3);
    // Starts the relay to `target` of the server, which records what the run sends.
    void relay_to(const sockaddr_in& target);
    // Not a message deleted, changed or marked (seen, deleted) by the run.
    void expect_mailbox_untouched();
    // Takes the mailbox as it is now as the one no run may touch (after the test changed it).
    void remember_mailbox();

    std::unique_ptr<pop3::DovecotServer> server_;
    std::unique_ptr<LoopbackRelay> relay_;

  private:
    std::vector<std::pair<std::string, std::string>> mailbox_before_;
};

} // namespace probe_test
