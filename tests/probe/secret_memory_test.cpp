// A token from the password command leaves no copy in the process once the login is over:
// neither as the command printed it nor as the base64 of the XOAUTH2 message. The command reads
// it from a file that the test writes from masked bytes, and the server's side is played over a
// socket pair into a buffer it wipes, so that the only copies the search could find are the
// program's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "probe/imap_conversation.h"
#include "probe/secret_command.h"
#include "temp_folder.h"
#include "wiping_server.h"

namespace probe_test {
namespace {

TEST(SecretMemory, TheCommandsTokenLeavesNoCopyOnceSent)
{
#ifdef YOTRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
    const std::vector<unsigned char> masked = random_masked_letters(40);
    // Only the middle of the message is searched for: its first and last digits mix in bytes
    // around the token.
    std::vector<unsigned char> masked_message = masked_base64("user=alice\x01"
                                                              "auth=Bearer ",
                                                              masked, "\x01\x01");
    masked_message.erase(masked_message.begin(), masked_message.begin() + 20);
    masked_message.resize(masked_message.size() - 8);

    TempFolder folder;
    const std::string file = folder.file("token");
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        for (const unsigned char m : masked) {
            unsigned char byte = m ^ kSecretMask;
            ASSERT_EQ(::write(fd, &byte, 1), 1);
            byte = 0;
        }
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    }
    ASSERT_TRUE(search_finds_a_planted_copy(masked)) << "the search does not find what is there";

    WipingServer server;
    ASSERT_TRUE(server.start(
        imap_replies_counting_one("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi", false)));
    {
        AccountRecord setting;
        setting.password_command = "cat " + file;
        setting.auth = Auth::xoauth2;
        const SecretResult secret = obtain_secret(setting, "");
        ASSERT_TRUE(secret.taken()) << secret.reason;
        CheckTarget target;
        target.protocol = Protocol::imap;
        target.user = "alice";
        target.pass = secret.text();
        target.auth = Auth::xoauth2;
        const CheckOutcome o = imap_conversation(server.client(), target);
        EXPECT_EQ(o.kind, CheckOutcome::Kind::counted);
        EXPECT_EQ(o.count, 1);
    }
    server.finish();
    EXPECT_EQ(copies_in_memory(masked), 0) << "the token stayed in memory";
    EXPECT_EQ(copies_in_memory(masked_message), 0) << "the XOAUTH2 message stayed in memory";
}

} // namespace
} // namespace probe_test
