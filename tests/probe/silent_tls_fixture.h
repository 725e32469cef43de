// A probe test against a TLS server that completes the handshake and then says only what the
// test tells it, with a certificate for localhost from an authority the test makes. Needs the
// openssl command.
#pragma once

#include <memory>

#include "probe_fixture.h"
#include "silent_tls_server.h"
#include "test_ca.h"

namespace probe_test {

class SilentTlsTest : public ProbeTest {
  protected:
    // The server is up and the run is pointed at it; the test sets the rest of the account.
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TestAuthority> authority_;
    std::unique_ptr<SilentTlsServer> server_;
};

} // namespace probe_test
