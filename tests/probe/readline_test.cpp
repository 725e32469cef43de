// The line reader on a local stream: what each call returns, what it leaves in the buffer, and
// that it never takes a byte beyond the line it returns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "pop3_peer.h"
#include "probe/readline.h"
#include "probe/socket.h"

namespace {

using namespace std::chrono_literals;

// One line as the reader must deliver it: its text and the byte that ended it.
struct Line {
    std::string text;
    char terminator;
};

struct Reading {
    const char* name;
    std::string bytes;       // what the server sends
    bool then_close;         // the server closes after the bytes
    std::vector<Line> lines; // successful calls, in order
    bool then_fails;         // one more call returns 0
    std::string left_over;   // bytes still waiting in the connection afterwards
};

void PrintTo(const Reading& r, std::ostream* os)
{
    *os << r.name;
}

const std::string k198(198, 'a');

std::vector<Reading> readings()
{
    return {
        {"crlf_line", "+OK hello\r\nNEXT", false, {{"+OK hello", '\n'}}, false, "NEXT"},
        {"bare_lf_loses_last_character", "+OK\n", false, {{"+O", '\n'}}, false, ""},
        {"cr_alone_does_not_end_a_line", "a\rb\r\n", false, {{"a\rb", '\n'}}, false, ""},
        {"tab_ends_the_line", "+OK a\tb\r\n", false, {{"+OK ", '\t'}, {"b", '\n'}}, false, ""},
        {"nul_ends_the_line", std::string("ab\0cd\r\n", 7), false, {{"a", '\0'}, {"cd", '\n'}}, false, ""},
        {"every_control_byte_up_to_lf_ends_a_line",
         std::string("xa\x01xb\x08xc\x0axd\x0b\r\n"),
         false,
         {{"x", '\x01'}, {"x", '\x08'}, {"x", '\n'}, {"xd\x0b", '\n'}},
         false,
         ""},
        {"terminator_first_gives_empty_line", "\nX\r\n", false, {{"", '\n'}, {"X", '\n'}}, false, ""},
        {"tab_first_gives_empty_line", "\tY\r\n", false, {{"", '\t'}, {"Y", '\n'}}, false, ""},
        {"crlf_alone_gives_empty_line", "\r\n", false, {{"", '\n'}}, false, ""},
        {"eight_bit_bytes_belong_to_the_line",
         "+OK gr\xfc\xdf\x80\xff\r\n",
         false,
         {{"+OK gr\xfc\xdf\x80\xff", '\n'}},
         false,
         ""},
        {"longest_line_that_fits", k198 + "\r\nNEXT\r\n", false, {{k198, '\n'}, {"NEXT", '\n'}}, false, ""},
        {"longest_bare_lf_line_that_fits",
         k198 + "b\nNEXT\r\n",
         false,
         {{k198, '\n'}, {"NEXT", '\n'}},
         false,
         ""},
        {"long_line_is_cut_and_the_next_read_in_step",
         k198 + std::string(102, 'z') + "\r\nNEXT\r\nrest",
         false,
         {{k198, '\n'}, {"NEXT", '\n'}},
         false,
         "rest"},
        {"closed_before_a_byte", "", true, {}, true, ""},
        {"closed_inside_a_line", "+OK ready\r\n+OK ha", true, {{"+OK ready", '\n'}}, true, ""},
    };
}

class Readline : public ::testing::TestWithParam<Reading> {};

TEST_P(Readline, DeliversLinesAndLeavesTheRestUnread)
{
    const Reading& r = GetParam();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(send(ends[1], r.bytes.data(), r.bytes.size(), 0), static_cast<ssize_t>(r.bytes.size()));
    if (r.then_close) {
        close(ends[1]);
    }

    // Room behind the line buffer, to see that nothing is written there.
    std::array<char, kLineBuffer + 64> buffer;
    buffer.fill('#');
    for (const Line& line : r.lines) {
        ASSERT_EQ(readline(ends[0], buffer.data()), 1);
        const std::string text(buffer.data());
        EXPECT_EQ(text, line.text);
        EXPECT_EQ(buffer[text.size() + 1], line.terminator)
            << "the terminator is not right behind the zero byte";
    }
    if (r.then_fails) {
        EXPECT_EQ(readline(ends[0], buffer.data()), 0);
    }
    for (std::size_t i = kLineBuffer; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '#') << "written beyond the line buffer at " << i;
    }

    if (!r.then_close) {
        std::string rest(64, '\0');
        const ssize_t got = recv(ends[0], rest.data(), rest.size(), MSG_DONTWAIT);
        rest.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(rest, r.left_over) << "the reader took bytes beyond its line";
        close(ends[1]);
    }
    close(ends[0]);
}

INSTANTIATE_TEST_SUITE_P(Probe, Readline, ::testing::ValuesIn(readings()),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that trickle in one by one make the same line.
TEST(ReadlineSlow, AssemblesALineFromBytesThatArriveOneByOne)
{
    pop3::Peer peer({pop3::send_slowly("+OK slow server\r\n+OK next\r\n", 2ms), pop3::stay_silent()});
    const int sock = open_socket();
    ASSERT_GE(sock, 0);
    ASSERT_EQ(connect_to_server(sock, peer.address()), 0);
    char buf[kLineBuffer];
    ASSERT_EQ(readline(sock, buf), 1);
    EXPECT_STREQ(buf, "+OK slow server");
    ASSERT_EQ(readline(sock, buf), 1);
    EXPECT_STREQ(buf, "+OK next");
    close_socket(sock);
    EXPECT_TRUE(peer.wait_for_client_close(0));
}

} // namespace
