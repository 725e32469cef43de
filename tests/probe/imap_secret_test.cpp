// The password of an IMAP login leaves no copy in the process once it is sent: neither as it is
// (LOGIN, quoted or as a literal) nor as the base64 of the PLAIN message (AUTHENTICATE). The
// server's side is played here over a socket pair, reading into a buffer it wipes, so that the
// only copies the search could find are the conversation's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "probe/imap_conversation.h"
#include "wiping_server.h"

namespace probe_test {
namespace {

// "\0alice\0" and the password: the PLAIN message of the login.
const std::string kPlainHead("\0alice\0", 7);

struct Login {
    const char* name;
    std::string greeting;
    bool continuation; // the server sends "+" after the first line
};

class ImapSecret : public ::testing::TestWithParam<Login> {};

TEST_P(ImapSecret, LeavesNoCopyOfThePasswordOnceSent)
{
#ifdef YOTRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
    const Login& l = GetParam();
    std::vector<unsigned char> masked = random_masked_letters(24);
    // A byte beyond ASCII makes LOGIN send a literal.
    if (l.continuation) {
        masked[5] = 0xe9 ^ kSecretMask;
    }
    const std::vector<unsigned char> masked_b64 = masked_base64(kPlainHead, masked, "");
    ASSERT_TRUE(search_finds_a_planted_copy(masked)) << "the search does not find what is there";

    WipingServer server;
    ASSERT_TRUE(server.start(imap_replies_counting_one(l.greeting, l.continuation)));
    {
        char pass[64] = {};
        for (std::size_t i = 0; i < masked.size(); ++i) {
            pass[i] = static_cast<char>(masked[i] ^ kSecretMask);
        }
        CheckTarget target;
        target.protocol = Protocol::imap;
        target.user = "alice";
        target.pass = pass;
        const CheckOutcome o = imap_conversation(server.client(), target);
        explicit_bzero(pass, sizeof pass);
        EXPECT_EQ(o.kind, CheckOutcome::Kind::counted);
        EXPECT_EQ(o.count, 1);
    }
    server.finish();
    EXPECT_EQ(copies_in_memory(masked), 0) << "the password stayed in memory";
    EXPECT_EQ(copies_in_memory(masked_b64), 0) << "the PLAIN message stayed in memory";
}

INSTANTIATE_TEST_SUITE_P(Probe, ImapSecret,
                         ::testing::Values(Login{"authenticate_plain",
                                                 "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] hi", false},
                                           Login{"authenticate_plain_after_a_continuation",
                                                 "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi", true},
                                           Login{"login_quoted", "* OK [CAPABILITY IMAP4rev1] hi", false},
                                           Login{"login_literal", "* OK [CAPABILITY IMAP4rev1] hi", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace probe_test
