// A wake from a suspend: an account with a connection file is checked at the first tick after
// it, instead of waiting out the interval; the program without a connection file keeps its
// cadence exactly. The suspend is the headless desktop's jump of the boot clock.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "program_fixture.h"

namespace {

struct Sleep {
    const char* name;
    bool connection_file;
    std::uint64_t slept_ms;
    bool checks_at_once;
};

void PrintTo(const Sleep& s, std::ostream* os)
{
    *os << s.name;
}

class Resume : public ProgramTest, public ::testing::WithParamInterface<Sleep> {};

TEST_P(Resume, ChecksAtOnceOnlyWithAConnectionFileAndAfterARealSleep)
{
    const Sleep& s = GetParam();
    // Every check of the connection file's POP3 conversation: greeting, USER, PASS with a count, QUIT.
    const pop3::Script modern = {pop3::send_line("+OK ready"),
                                 pop3::expect_line(),
                                 pop3::send_line("+OK"),
                                 pop3::expect_line(),
                                 pop3::send_line("+OK alice has 1 messages"),
                                 pop3::expect_line(),
                                 pop3::send_line("+OK bye")};
    pop3::Peer peer(s.connection_file ? modern : answers(1));
    write_account(peer.port(), kUser, kPass);
    if (s.connection_file) {
        std::string error;
        ASSERT_TRUE(
            write_connection_file(kConnectionFile, {true, kUser, "127.0.0.1", Security::none, ""}, &error))
            << error;
    }
    start_shown({"-t=600"});
    ASSERT_EQ(peer.connections(), 1);
    ASSERT_TRUE(ticks(3));

    desktop.suspend(s.slept_ms);
    ASSERT_TRUE(ticks(1));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    EXPECT_EQ(peer.connections(), s.checks_at_once ? 2 : 1);
    if (s.checks_at_once) {
        EXPECT_EQ(count, 0) << "the interval did not start again with the check";
    }
    // Once only: the next ticks bring nothing until the interval is over.
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(peer.connections(), s.checks_at_once ? 2 : 1);
    EXPECT_TRUE(eventually([] { return nolp_on == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Notifier, Resume,
                         ::testing::Values(Sleep{"connection_file_after_an_hour", true, 3600 * 1000, true},
                                           Sleep{"connection_file_after_a_short_hiccup", true, 2000, false},
                                           Sleep{"no_connection_file_after_an_hour", false, 3600 * 1000,
                                                 false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
