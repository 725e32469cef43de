// Dovecot probe tests that start alike: one whose plain server is up before the test begins,
// and one with certificates from an authority the test makes.
#pragma once

#include <memory>

#include "dovecot_fixture.h"
#include "test_ca.h"

namespace probe_test {

// The server, with POP3 in plain text only, is up when ready() runs.
class StartedDovecotTest : public DovecotProbeTest {
  protected:
    void SetUp() override;
    // What the test adds once the server is up.
    virtual void ready() {}
};

// Needs the openssl command; the authority is made before the test begins.
class CertifiedDovecotTest : public DovecotProbeTest {
  protected:
    void SetUp() override;

    // One check on a thread with the stack the program gives its probe, which TLS must fit in;
    // killed when it does not end in time.
    bool run_on_the_probes_stack();
    // The status the check left, and what it must leave with any status.
    void expect_status(const char* line1, const char* line2, int picture);

    std::unique_ptr<TestAuthority> authority_;
};

} // namespace probe_test
