// A probe test against a Dovecot server of its own with three messages for the test account,
// reached through a relay that records what the run sends. Skips when Dovecot is not
// installed.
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

    // Starts the server (with POP3 over TLS and STLS when a certificate and key are given)
    // and the relay to `target` of it; a fatal failure when it does not come up.
    void start_server(const std::string& cert = "", const std::string& key = "");
    void relay_to(const sockaddr_in& target);
    // Not a message deleted, changed or marked (seen, deleted) by the run.
    void expect_mailbox_untouched();

    std::unique_ptr<pop3::DovecotServer> server_;
    std::unique_ptr<LoopbackRelay> relay_;

  private:
    std::vector<std::pair<std::string, std::string>> mailbox_before_;
};

} // namespace probe_test
