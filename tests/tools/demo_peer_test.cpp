// yotra-demo-peer as the demo and yotra meet it: the POP3 exchange, a count that changes with
// its schedule and its signals, a silent phase and a refusing one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace tools_test {
namespace {

// A peer on a free port, ended with the test; --quit-after bounds it should the test die.
class PeerProcess {
  public:
    // Port 0 lets the system choose a free port, which the peer then announces in its output. If
    // that line does not come, port_ stays 0, and tests check for that before they connect.
    explicit PeerProcess(const std::string& schedule) : process_({DEMO_PEER, "-q", "60", "-s", schedule, "0"})
    {
        const std::string line = process_.wait_for_line("listening on 127.0.0.1:");
        // The port follows the last colon; stoi stops at the first character that is not a digit.
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
        }
    }
    std::uint16_t port() const { return port_; }
    Background& process() { return process_; }

  private:
    // Started by the initializer list, so the process is already running when the constructor's
    // body waits for its output.
    Background process_;
    std::uint16_t port_ = 0;
};

// Connects to the loopback address. The caller owns the returned descriptor and must close it; on
// failure the result is -1 and, if asked for, the reason is in *error.
int connect_to(std::uint16_t port, int* error = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close(), which may overwrite it.
        if (error != nullptr) {
            *error = errno;
        }
        close(fd);
        return -1;
    }
    return fd;
}

// One reply line with its CR LF, or nothing when none came within the limit.
std::optional<std::string> read_line(int fd, int limit_ms = 5000)
{
    std::string line;
    // Reads a byte at a time, because there is no buffer to keep what follows the line end for the
    // next call. The cap ends the loop when a peer sends without ever ending a line.
    while (line.size() < 1000) {
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait for a byte, not to the line as a whole.
        if (poll(&p, 1, limit_ms) <= 0) {
            return std::nullopt;
        }
        char c;
        // A connection closed in the middle of a line also gives nothing; the part already read is
        // dropped.
        if (read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        line.push_back(c);
        if (c == '\n') {
            return line;
        }
    }
    return std::nullopt;
}

// ASSERT needs a function returning void, and a failure here leaves only this function: the
// calling test goes on to its next read.
void send_line(int fd, const std::string& text)
{
    const std::string bytes = text + "\r\n";
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// yotra's side of the exchange; returns the reply to the password.
std::string log_in(std::uint16_t port, const std::string& password = "any-password")
{
    // Each login takes a new connection, so its reply shows the count of the phase the peer is in
    // now. Failures come back as text in parentheses, which no expected reply matches and which
    // shows in the test's message how far the exchange got.
    const int fd = connect_to(port);
    if (fd < 0) {
        return "(no connection)";
    }
    std::string answer;
    const auto greeting = read_line(fd);
    if (greeting && greeting->rfind("+OK", 0) == 0) {
        send_line(fd, "user alice");
        const auto user_reply = read_line(fd);
        if (user_reply && user_reply->rfind("+OK", 0) == 0) {
            send_line(fd, "pass " + password);
            answer = read_line(fd).value_or("(no reply to the password)");
        } else {
            answer = "(user line refused)";
        }
    } else {
        answer = "(no +OK greeting)";
    }
    close(fd);
    return answer;
}

TEST(DemoPeer, AnswersTheExchangeLikeTheServersYotraWasMadeFor)
{
    PeerProcess peer("mail=3");
    ASSERT_NE(peer.port(), 0);
    const int fd = connect_to(peer.port());
    ASSERT_GE(fd, 0);
    const auto greeting = read_line(fd);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->rfind("+OK", 0), 0u) << *greeting;
    // read_line stops at LF alone, so the CR before it needs this check of its own.
    EXPECT_EQ(greeting->substr(greeting->size() - 2), "\r\n");
    send_line(fd, "user alice");
    const auto user_reply = read_line(fd);
    ASSERT_TRUE(user_reply);
    EXPECT_EQ(user_reply->rfind("+OK", 0), 0u) << *user_reply;
    send_line(fd, "pass not-looked-at");
    EXPECT_EQ(read_line(fd).value_or(""), "+OK alice has 3 messages (1200 octets)\r\n");
    close(fd);

    // The login must have reached the log first; otherwise the missing password below would prove
    // nothing.
    peer.process().wait_for_line("logged in");
    EXPECT_EQ(peer.process().output().find("not-looked-at"), std::string::npos)
        << "the password is never logged";
}

TEST(DemoPeer, AsksForTheUserFirstLikeAServer)
{
    PeerProcess peer("mail=3");
    const int fd = connect_to(peer.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(read_line(fd));
    send_line(fd, "pass early");
    // A missing reply becomes "", where rfind finds nothing, so the check fails rather than
    // passes.
    EXPECT_EQ(read_line(fd).value_or("").rfind("-ERR", 0), 0u);
    // The refused password leaves the connection usable, and the name keeps its capital letter in
    // the reply below.
    send_line(fd, "USER Bob");
    ASSERT_TRUE(read_line(fd));
    send_line(fd, "PASS x");
    EXPECT_EQ(read_line(fd).value_or(""), "+OK Bob has 3 messages (1200 octets)\r\n");
    send_line(fd, "QUIT");
    EXPECT_EQ(read_line(fd).value_or("").rfind("+OK", 0), 0u);
    close(fd);
}

TEST(DemoPeer, SignalsWalkThroughTheCountsTheSilenceAndTheRefusal)
{
    // No phase has a duration, so the peer changes only on a signal and the logins cannot race
    // with a timer.
    PeerProcess peer("mail=3,mail=1,empty,silent,refuse");
    ASSERT_NE(peer.port(), 0);
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 3 messages (1200 octets)\r\n");

    peer.process().signal(SIGUSR1);
    // A signal is handled at some later moment; waiting for the announced phase keeps the login
    // from reaching the previous one.
    ASSERT_NE(peer.process().wait_for_line("phase 2/5"), "");
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 1 message (400 octets)\r\n");

    peer.process().signal(SIGUSR1);
    ASSERT_NE(peer.process().wait_for_line("phase 3/5"), "");
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 0 messages (0 octets)\r\n");

    peer.process().signal(SIGUSR1);
    ASSERT_NE(peer.process().wait_for_line("phase 4/5"), "");
    {
        const int fd = connect_to(peer.port());
        ASSERT_GE(fd, 0) << "a silent peer still accepts";
        // This wait has to run out in full, hence a limit far below the default of 5 s.
        EXPECT_FALSE(read_line(fd, 300)) << "and never greets";
        close(fd);
    }

    peer.process().signal(SIGUSR1);
    ASSERT_NE(peer.process().wait_for_line("listener closed"), "");
    int error = 0;
    EXPECT_EQ(connect_to(peer.port(), &error), -1);
    // Tells a closed listener from a connection that failed for another reason.
    EXPECT_EQ(error, ECONNREFUSED);

    // After the last phase the schedule starts again, on the same port.
    peer.process().signal(SIGUSR1);
    ASSERT_NE(peer.process().wait_for_line("phase 1/5"), "");
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 3 messages (1200 octets)\r\n");

    peer.process().signal(SIGUSR1);
    ASSERT_NE(peer.process().wait_for_line("phase 2/5"), "");
    // SIGUSR2 goes back to the first phase; another SIGUSR1 would have led to phase 3.
    peer.process().signal(SIGUSR2);
    ASSERT_NE(peer.process().wait_for_line("phase 1/5"), "");
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 3 messages (1200 octets)\r\n");

    EXPECT_EQ(peer.process().stop(), 0) << "SIGTERM ends the peer normally";
}

// "+OK alice has 4 messages" gives 4. A reply without "has ", such as log_in's "(no connection)",
// gives -1, which falls below the range the caller expects.
int count_in(const std::string& reply)
{
    const auto has = reply.find("has ");
    return has == std::string::npos ? -1 : std::stoi(reply.substr(has + 4));
}

TEST(DemoPeer, MailArrivesOnItsScheduleAndTheBoxIsEmptiedLater)
{
    // These phases run in real time, so the login may come at any point of the arrive phase. The
    // announced 4 messages are the least it can see; 2 plus the 10 arrivals that fit into 1 s are
    // the most.
    PeerProcess peer("mail=2:0.2,arrive=0.1:1,empty");
    ASSERT_NE(peer.port(), 0);
    ASSERT_NE(peer.process().wait_for_line("phase 2/3"), "");
    ASSERT_NE(peer.process().wait_for_line("the box holds 4 messages"), "") << peer.process().output();
    const int seen = count_in(log_in(peer.port()));
    EXPECT_GE(seen, 4);
    EXPECT_LE(seen, 12);
    // The last phase has no duration, so the count stays 0 however late the login comes.
    ASSERT_NE(peer.process().wait_for_line("phase 3/3"), "");
    EXPECT_EQ(log_in(peer.port()), "+OK alice has 0 messages (0 octets)\r\n");
}

// The arguments leave out the program's name; the message need only be a part of what the peer
// writes to its error output.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would print the raw bytes of the struct.
void PrintTo(const BadCommandLine& c, std::ostream* os)
{
    *os << c.name;
}

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. The rows about options also give the valid port 0, which leaves the option as the
// only mistake.
const BadCommandLine kBadCommandLines[] = {
    {"no_port", {}, "give one PORT"},
    {"port_too_big", {"70000"}, "PORT must be a number from 0 to 65535"},
    {"port_not_a_number", {"pop3"}, "PORT must be a number"},
    {"mail_without_count", {"-s", "mail", "0"}, "is not a phase"},
    {"mail_count_not_a_number", {"-s", "mail=x", "0"}, "mail=N needs a count"},
    {"arrive_without_time", {"-s", "arrive=0", "0"}, "arrive=SECONDS needs a number of seconds"},
    {"unknown_phase", {"-s", "mail=1,nap", "0"}, "\"nap\" is not a phase"},
    {"empty_phase", {"-s", "mail=1,,empty", "0"}, "empty phase"},
    {"duration_missing", {"-s", "mail=3:", "0"}, "the time after ':'"},
    {"duration_negative", {"-s", "silent:-1", "0"}, "the time after ':'"},
    {"quit_after_not_a_number", {"-q", "soon", "0"}, "--quit-after needs a number of seconds"},
    {"unknown_option", {"--loud", "0"}, "unknown option"},
};

class DemoPeerCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(DemoPeerCommandLine, IsRefusedWithAReason)
{
    std::vector<std::string> argv{DEMO_PEER};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const Finished r = run(argv, "", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "it never started listening";
}

// The generator appends the row's name instead of a number, as in
// Mistakes/DemoPeerCommandLine.IsRefusedWithAReason/no_port.
INSTANTIATE_TEST_SUITE_P(Mistakes, DemoPeerCommandLine, ::testing::ValuesIn(kBadCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoPeer, HelpSaysThatAnyPasswordIsAccepted)
{
    const Finished r = run({DEMO_PEER, "--help"}, "", "");
    // Help that was asked for is a success on standard output, unlike the mistakes above with
    // status 2 and their text on the error output.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ANY user name with ANY password"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SIGUSR1"), std::string::npos);
}

} // namespace
} // namespace tools_test
