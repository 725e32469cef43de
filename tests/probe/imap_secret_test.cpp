// The password of an IMAP login leaves no copy in the process once it is sent: neither as it is
// (LOGIN, quoted or as a literal) nor as the base64 of the PLAIN message (AUTHENTICATE). The
// server's side is played here over a socket pair, reading into a buffer it wipes, so that the
// only copies the search could find are the conversation's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mapped_file.h"
#include "probe/imap_conversation.h"

namespace probe_test {
namespace {

constexpr unsigned char kMask = kSecretMask;

// The base64 of "\0alice\0" and the password, masked byte by byte as it is made.
std::vector<unsigned char> masked_plain_message(const std::vector<unsigned char>& masked_pass)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> in = {0, 'a', 'l', 'i', 'c', 'e', 0};
    const std::size_t head = in.size();
    in.resize(head + masked_pass.size());
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = i + k;
            const unsigned byte = at >= in.size() ? 0 : at < head ? in[at] : (masked_pass[at - head] ^ kMask);
            group = (group << 8) | byte;
        }
        const std::size_t left = in.size() - i;
        for (std::size_t k = 0; k < 4; ++k) {
            const char digit = k <= left ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
            out.push_back(static_cast<unsigned char>(digit) ^ kMask);
        }
        group = 0;
    }
    return out;
}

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
    std::srand(static_cast<unsigned>(::getpid()));
    std::vector<unsigned char> masked(24);
    for (unsigned char& c : masked) {
        c = static_cast<unsigned char>('a' + std::rand() % 26) ^ kMask;
    }
    // A byte beyond ASCII makes LOGIN send a literal.
    if (l.continuation) {
        masked[5] = 0xe9 ^ kMask;
    }
    const std::vector<unsigned char> masked_b64 = masked_plain_message(masked);
    ASSERT_TRUE(search_finds_a_planted_copy(masked)) << "the search does not find what is there";

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::thread server([&] {
        char buf[256];
        const auto say = [&](const std::string& text) { (void)!::write(ends[1], text.data(), text.size()); };
        // Reads one line of the client into buf, then wipes it.
        const auto hear = [&] {
            std::size_t n = 0;
            char byte = 0;
            while (n < sizeof buf && ::read(ends[1], &byte, 1) == 1 && byte != '\n') {
                buf[n++] = byte;
            }
            byte = 0;
            explicit_bzero(buf, sizeof buf);
        };
        say(l.greeting + "\r\n");
        hear();
        if (l.continuation) {
            say("+ go ahead\r\n");
            hear();
        }
        say("A1 OK\r\n");
        hear();
        say("* STATUS INBOX (MESSAGES 3 UNSEEN 1)\r\nA2 OK\r\n");
        hear();
        say("* BYE\r\nA3 OK\r\n");
        ::close(ends[1]);
    });
    {
        char pass[64] = {};
        for (std::size_t i = 0; i < masked.size(); ++i) {
            pass[i] = static_cast<char>(masked[i] ^ kMask);
        }
        CheckTarget target;
        target.protocol = Protocol::imap;
        target.user = "alice";
        target.pass = pass;
        const CheckOutcome o = imap_conversation(ends[0], target);
        explicit_bzero(pass, sizeof pass);
        EXPECT_EQ(o.kind, CheckOutcome::Kind::counted);
        EXPECT_EQ(o.count, 1);
    }
    server.join();
    ::close(ends[0]);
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
