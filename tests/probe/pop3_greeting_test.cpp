// A greeting that is not "+OK" in the conversation of today's servers: with STLS it arrives
// before TLS protects anything, so anyone on the path can send one. It is a status like any
// other failed check, never the box that ends the program, and the next check goes on as usual.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "dovecot_fixture.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "required_tool.h"
#include "test_ca.h"

namespace probe_test {
namespace {

class BadGreetingUnderStls : public DovecotProbeTest {
  protected:
    void SetUp() override
    {
        YOTRA_REQUIRE_TOOL(!pop3::DovecotServer::binary().empty(), "Dovecot (dovecot-core, dovecot-pop3d)");
        YOTRA_REQUIRE_TOOL(TestAuthority::available(), "the openssl command");
        DovecotProbeTest::SetUp();
    }
};

TEST_F(BadGreetingUnderStls, IsNetDownAndTheNextCheckCounts)
{
    const TestAuthority authority;
    ASSERT_TRUE(authority.ready()) << authority.problem();

    // The forged greeting: the run ends before STLS, with nothing sent.
    pop3::Peer forger({pop3::send_line("-ERR go away")});
    set_account(forger.address(), 1, 1);
    account_record = {true, kUser, "localhost", Security::starttls, authority.cafile()};
    set_marker_status();
    ASSERT_TRUE(run_probe());
    StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "Net");
    EXPECT_STREQ(status.string2, "down");
    EXPECT_EQ(status.bit, ID_BMP_FAULT);
    EXPECT_EQ(msg_copy(), "No +OK greeting:\n-ERR go away");
    EXPECT_EQ(nolp_on, 0);
    Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0) << "the bad greeting asked to close the window";
    EXPECT_EQ(seen.paints, 1);
    ASSERT_TRUE(forger.wait_for_end(0, 5s));
    EXPECT_EQ(forger.received(0), "");

    // The same account at the real server: STLS, the login and the count.
    start_server(authority.pair(Leaf::localhost).cert, authority.pair(Leaf::localhost).key);
    ASSERT_FALSE(HasFatalFailure());
    relay_to(server_->address());
    set_account(relay_->address(), 1, 1);
    ASSERT_TRUE(run_probe(20s));
    status = status_copy();
    EXPECT_STREQ(status.string1, " 3");
    EXPECT_STREQ(status.string2, "mails");
    EXPECT_EQ(status.bit, ID_BMP_MAIL);
    EXPECT_EQ(msg_copy(), "");
    seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 1);
    EXPECT_EQ(relay_->client_bytes().compare(0, 6, "STLS\r\n"), 0);
    EXPECT_EQ(relay_->client_bytes().find(kPass), std::string::npos) << "the password went out in the clear";
}

} // namespace
} // namespace probe_test
