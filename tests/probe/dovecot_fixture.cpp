/*
 * Gives each test its own Dovecot server and compares the mailbox after a run with a copy taken
 * earlier. start_server() takes the first copy, so it must come before expect_mailbox_untouched();
 * remember_mailbox() replaces it.
 */
#include "dovecot_fixture.h"

#include "required_tool.h"

namespace probe_test {

const std::vector<std::string> DovecotProbeTest::kMessages = {
    "From: bob@example.org\r\nSubject: first\r\n\r\nHello.\r\n",
    "From: carol@example.org\r\nSubject: second\r\n\r\nHi.\r\n",
    "From: dave@example.org\r\nSubject: third\r\n\r\nHey.\r\n",
};

void DovecotProbeTest::SetUp()
{
    YOTRA_REQUIRE_TOOL(!pop3::DovecotServer::binary().empty(),
                       "Dovecot (Debian packages dovecot-core and dovecot-pop3d)");
    ProbeTest::SetUp();
}

void DovecotProbeTest::TearDown()
{
    // The relay goes first, as it points at the server.
    relay_.reset();
    server_.reset();
    // A test skipped for want of Dovecot never reached ProbeTest::SetUp, so there may be nothing
    // to take down.
    if (hab != 0) {
        ProbeTest::TearDown();
    }
}

void DovecotProbeTest::start_server(const std::string& cert, const std::string& key,
                                    pop3::TlsVersions versions, pop3::Services services)
{
    // An empty `cert` alone selects the plain server; `key` and `versions` are then ignored.
    server_ = cert.empty() ? std::make_unique<pop3::DovecotServer>(kUser, kPass, kMessages, services)
                           : std::make_unique<pop3::DovecotServer>(kUser, kPass, kMessages, cert, key,
                                                                   versions, services);
    ASSERT_TRUE(server_->ready()) << server_->problem();
    mailbox_before_ = server_->mailbox();
    ASSERT_EQ(mailbox_before_.size(), kMessages.size());
}

void DovecotProbeTest::relay_to(const sockaddr_in& target)
{
    relay_ = std::make_unique<LoopbackRelay>(target);
}

void DovecotProbeTest::remember_mailbox()
{
    mailbox_before_ = server_->mailbox();
}

void DovecotProbeTest::expect_mailbox_untouched()
{
    EXPECT_EQ(server_->mailbox(), mailbox_before_);
}

} // namespace probe_test
