// A token from the password command leaves no copy in the process once the login is over:
// neither as the command printed it nor as the base64 of the XOAUTH2 message. The command reads
// it from a file that the test writes from masked bytes, and the server's side is played over a
// socket pair into a buffer it wipes, so that the only copies the search could find are the
// program's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mapped_file.h"
#include "probe/imap_conversation.h"
#include "probe/secret_command.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

constexpr unsigned char kMask = kSecretMask;

// The base64 of head, the masked bytes and tail, masked digit by digit as it is made.
std::vector<unsigned char> masked_base64(const std::string& head, const std::vector<unsigned char>& masked,
                                         const std::string& tail)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t size = head.size() + masked.size() + tail.size();
    const auto byte_at = [&](std::size_t at) -> unsigned {
        if (at < head.size()) {
            return static_cast<unsigned char>(head[at]);
        }
        if (at < head.size() + masked.size()) {
            return masked[at - head.size()] ^ kMask;
        }
        return static_cast<unsigned char>(tail[at - head.size() - masked.size()]);
    };
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (i + k < size ? byte_at(i + k) : 0);
        }
        const std::size_t left = size - i;
        for (std::size_t k = 0; k < 4; ++k) {
            const char digit = k <= left ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
            out.push_back(static_cast<unsigned char>(digit) ^ kMask);
        }
        group = 0;
    }
    return out;
}

TEST(SecretMemory, TheCommandsTokenLeavesNoCopyOnceSent)
{
#ifdef YOTRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is too large to search";
#endif
    std::srand(static_cast<unsigned>(::getpid()));
    std::vector<unsigned char> masked(40);
    for (unsigned char& c : masked) {
        c = static_cast<unsigned char>('a' + std::rand() % 26) ^ kMask;
    }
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
            unsigned char byte = m ^ kMask;
            ASSERT_EQ(::write(fd, &byte, 1), 1);
            byte = 0;
        }
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    }
    ASSERT_TRUE(search_finds_a_planted_copy(masked)) << "the search does not find what is there";

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::thread server([&] {
        char buf[256];
        const auto say = [&](const std::string& text) { (void)!::write(ends[1], text.data(), text.size()); };
        const auto hear = [&] {
            std::size_t n = 0;
            char byte = 0;
            while (n < sizeof buf && ::read(ends[1], &byte, 1) == 1 && byte != '\n') {
                buf[n++] = byte;
            }
            byte = 0;
            explicit_bzero(buf, sizeof buf);
        };
        say("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi\r\n");
        hear();
        say("A1 OK\r\n");
        hear();
        say("* STATUS INBOX (MESSAGES 3 UNSEEN 1)\r\nA2 OK\r\n");
        hear();
        say("* BYE\r\nA3 OK\r\n");
        ::close(ends[1]);
    });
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
        const CheckOutcome o = imap_conversation(ends[0], target);
        EXPECT_EQ(o.kind, CheckOutcome::Kind::counted);
        EXPECT_EQ(o.count, 1);
    }
    server.join();
    ::close(ends[0]);
    EXPECT_EQ(copies_in_memory(masked), 0) << "the token stayed in memory";
    EXPECT_EQ(copies_in_memory(masked_message), 0) << "the XOAUTH2 message stayed in memory";
}

} // namespace
} // namespace probe_test
