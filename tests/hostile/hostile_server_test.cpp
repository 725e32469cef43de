// The whole program against servers that misbehave beyond the probe's table: NUL and control
// bytes, lines of 64 KB, lines and refusals without end at full speed, a greeting in many TCP
// segments, connections reset in the middle of a line or hung up after a single byte. Every
// check ends in a defined status by the watchdog's bound (15 ticks after the window is shown),
// the program neither crashes nor ends unasked, and its threads and descriptors are back to
// what they were once it has ended.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "alice";
constexpr const char* kPass = "pw-of-alice";

const std::string k64k(64 * 1024, 'x');

// The usual login up to the reply to the password.
pop3::Script login(const pop3::Script& reply)
{
    pop3::Script script = {pop3::send_bytes("+OK POP3 ready\r\n"), pop3::expect_line(),
                           pop3::send_bytes("+OK\r\n"), pop3::expect_line()};
    script.insert(script.end(), reply.begin(), reply.end());
    return script;
}

// Connection n gets only the n-th byte of `bytes`, then the connection is closed.
std::vector<pop3::Script> nth_byte_then_close(const std::string& bytes)
{
    std::vector<pop3::Script> scripts;
    for (char byte : bytes) {
        scripts.push_back({pop3::send_bytes(std::string(1, byte)), pop3::close_connection()});
    }
    return scripts;
}

struct Server {
    const char* name;
    pop3::Script script;       // every connection's
    std::string line1, line2;  // the status the check ends with
    std::string message;       // left for the user (the program runs with -v)
    bool ends_program = false; // a greeting without "+OK" closes the program
    // When the reset overtakes the end of the connection set-up, the check fails there.
    std::string or_message = message;
    std::vector<pop3::Script> by_connection = {}; // instead of `script`, one for each connection

    bool times_out() const { return line1 == "time"; }
};

void PrintTo(const Server& s, std::ostream* os)
{
    *os << s.name;
}

const std::string kRead = "Fehler beim Socket-Lesen";
const std::string kJunk = "Schrott vom Server (statt # mails):\n";
const std::string kNoOk = "Kein +OK vom Server, sondern:\n";

std::vector<Server> servers()
{
    return {
        // A NUL ends the line and takes the character before it: "+OK\0" reads "+O".
        {"nul_in_the_greeting",
         {pop3::send_bytes(std::string("+OK\0 ready\r\n", 12))},
         "",
         "",
         kNoOk + "+O",
         true},
        // "has" ends before its blank: no count; the rest comes too late to be read.
        {"nul_in_the_count", login({pop3::send_bytes(std::string("+OK alice has\0 5 messages\r\n", 27))}),
         "server", "refused", kJunk + "+OK alice ha"},
        {"nul_bytes_only",
         {pop3::send_bytes(std::string(64, '\0')), pop3::close_connection()},
         "",
         "",
         kNoOk,
         true},
        // ESC, DEL and the like belong to the line; the first digit after "has " is the count.
        {"control_characters_in_the_count",
         login({pop3::send_bytes("+OK\x1b[1m alice has \x1b[1m3\x1b[0m messages\x7f\x1f\r\n")}), "one",
         "mail", ""},
        {"control_characters_in_the_greeting",
         {pop3::send_bytes("+OK \x1b]0;pwned\x1b\\ \x7f\x0e\x1f ready\r\n"), pop3::expect_line(),
          pop3::send_bytes("+OK\r\n"), pop3::expect_line(), pop3::send_bytes("+OK has 4\r\n")},
         " 4",
         "mails",
         ""},
        {"greeting_of_64_kilobytes",
         {pop3::send_bytes("+OK " + k64k + "\r\n"), pop3::expect_line(), pop3::send_bytes("+OK\r\n"),
          pop3::expect_line(), pop3::send_bytes("+OK alice has 6 messages\r\n")},
         " 6",
         "mails",
         ""},
        {"bad_greeting_of_64_kilobytes",
         {pop3::send_bytes("-ERR " + k64k + "\r\n")},
         "",
         "",
         kNoOk + "-ERR " + k64k.substr(0, 119 - kNoOk.size() - 5),
         true},
        {"count_in_front_of_64_kilobytes", login({pop3::send_bytes("+OK has 7 " + k64k + "\r\n")}), " 7",
         "mails", ""},
        // The count lies beyond what the line buffer keeps.
        {"count_behind_64_kilobytes", login({pop3::send_bytes("+OK " + k64k + " has 8\r\n")}), "server",
         "refused", kJunk + "+OK " + k64k.substr(0, 119 - kJunk.size() - 4)},
        {"endless_greeting", {pop3::flood(k64k)}, "time", "out", ""},
        {"endless_count", login({pop3::send_bytes("+OK alice has 9"), pop3::flood(k64k)}), "time", "out", ""},
        // Refusals of the user line at full speed, never reading the client's lines.
        {"endless_refusals", {pop3::send_bytes("+OK\r\n"), pop3::flood("-ERR no\r\n")}, "time", "out", ""},
        {"endless_empty_lines", login({pop3::flood("\r\n")}), "time", "out", ""},
        {"greeting_in_one_byte_segments",
         {pop3::send_slowly("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n", 200us, 1),
          pop3::expect_line(), pop3::send_slowly("+OK\r\n", 200us, 1), pop3::expect_line(),
          pop3::send_slowly("+OK alice has 2 messages (320 octets)\r\n", 200us, 3)},
         " 2",
         "mails",
         ""},
        // The reset can overtake the end of the connection's set-up, which then fails as a whole.
        {"reset_inside_the_greeting",
         {pop3::send_bytes("+OK rea"), pop3::reset_connection()},
         "Net",
         "down",
         kRead,
         false,
         "Connect verweigert"},
        {"reset_inside_the_count", login({pop3::send_bytes("+OK alice has 1"), pop3::reset_connection()}),
         "Net", "down", kRead},
        {"reset_right_after_accepting",
         {pop3::reset_connection()},
         "Net",
         "down",
         kRead,
         false,
         "Connect verweigert"},
        {"hang_up_after_one_byte", {}, "Net", "down", kRead, false, kRead, nth_byte_then_close("+OK\r\n")},
    };
}

class HostileServer : public ProgramTest, public ::testing::WithParamInterface<Server> {
  protected:
    // A check that is to end by itself must do so while the virtual clock stands still, however
    // long its server takes in real time (bounded); one that is to hang is ended by the
    // watchdog on the 15th tick, and not before.
    ::testing::AssertionResult run_check_to_its_end(const Server& s)
    {
        if (!s.times_out()) {
            if (!eventually([] { return nolp_on == 0; }, 20s)) {
                return ::testing::AssertionFailure() << "the check did not end by itself";
            }
            desktop.wait_idle();
            return ::testing::AssertionSuccess();
        }
        // `count` runs from the start of the check; the window thread is at rest, so it holds still.
        if (!desktop.wait_idle() || count > 14 ||
            !desktop.advance(static_cast<std::uint64_t>(14 - count) * 1000)) {
            return ::testing::AssertionFailure() << "the window thread did not come to rest";
        }
        if (nolp_on == 0) {
            return ::testing::AssertionFailure()
                   << "the check ended before the watchdog: " << line1() << " / " << line2();
        }
        if (!desktop.advance(1000)) {
            return ::testing::AssertionFailure() << "the window thread did not come to rest";
        }
        if (nolp_on != 0) {
            return ::testing::AssertionFailure() << "the watchdog did not end the check on the 15th tick";
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(HostileServer, EndsInADefinedStatusWithinTheWatchdogsBound)
{
    const Server& s = GetParam();
    pop3::Peer peer(s.by_connection.empty() ? std::vector<pop3::Script>{s.script} : s.by_connection);
    write_account(peer.port(), kUser, kPass);
    start({"-v"});
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(peer.wait_for_connections(1));
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([&] { return desktop.frame() && desktop.frame()->shown; }));

    ASSERT_TRUE(run_check_to_its_end(s));
    ASSERT_TRUE(desktop.wait_idle());

    if (s.ends_program) {
        // The message comes from the close handling (and once more from the repaint).
        auto box = desktop.wait_box(0);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, s.message);
        EXPECT_EQ(line1(), "Test") << "a bad greeting changed the status";
        while (!ended()) {
            desktop.press_ok();
            desktop.wait_idle(100ms);
        }
    } else {
        EXPECT_EQ(line1(), s.line1);
        EXPECT_EQ(line2(), s.line2);
        EXPECT_TRUE(msg_copy() == s.message || msg_copy() == s.or_message) << msg_copy();
        EXPECT_FALSE(ended()) << "the program ended unasked";
        if (!s.message.empty()) {
            ASSERT_TRUE(desktop.wait_box(0));
        }
        // The check's repaint may come once more while the first box is open: a box per repaint.
        for (int i = 0; i < 20 && desktop.top_box(); ++i) {
            desktop.press_ok();
            ASSERT_TRUE(desktop.wait_idle());
        }
        // The program is alive and well: a further check runs and ends the same way.
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        ASSERT_TRUE(peer.wait_for_connections(2)) << "the second check did not start";
        ASSERT_TRUE(run_check_to_its_end(s));
        EXPECT_EQ(line1(), s.line1);
        for (int i = 0; i < 20 && desktop.top_box(); ++i) {
            desktop.press_ok();
            ASSERT_TRUE(desktop.wait_idle());
        }
        desktop.close_from_window_list();
        for (int i = 0; i < 10 && !ended(); ++i) {
            desktop.press_ok();
            desktop.wait_idle(200ms);
        }
    }
    EXPECT_EQ(wait_exit(), 0);
    peer.stop();
    EXPECT_TRUE(at_rest());
}

INSTANTIATE_TEST_SUITE_P(Each, HostileServer, ::testing::ValuesIn(servers()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
