#include "silent_tls_fixture.h"

#include "required_tool.h"

namespace probe_test {

void SilentTlsTest::SetUp()
{
    ProbeTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    YOTRA_REQUIRE_TOOL(TestAuthority::available(), "the openssl command (Debian package openssl)");
    authority_ = std::make_unique<TestAuthority>();
    ASSERT_TRUE(authority_->ready()) << authority_->problem();
    server_ = std::make_unique<SilentTlsServer>(authority_->pair(Leaf::localhost));
    ASSERT_TRUE(server_->ready()) << "openssl s_server did not start";
    set_account(server_->address(), 1, 1);
}

void SilentTlsTest::TearDown()
{
    // The server and the authority's files go before the window, as they would at the end of a
    // test body.
    server_.reset();
    authority_.reset();
    ProbeTest::TearDown();
}

} // namespace probe_test
