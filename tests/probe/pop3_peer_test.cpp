// The scripted peer itself: that it plays, records, holds and stops as the tests rely on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "eventually.h"
#include "pop3_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace pop3;

// A plain blocking client with a receive time-out, so that no test can hang on it.
class Client {
  public:
    explicit Client(const sockaddr_in& address)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close_now(); }
    bool connected() const { return connected_; }
    void send_text(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads exactly n bytes (or fewer at the end of the stream or the time-out).
    std::string read(std::size_t n)
    {
        std::string got;
        char byte;
        while (got.size() < n && ::recv(fd_, &byte, 1, 0) == 1) {
            got += byte;
        }
        return got;
    }
    // True when the peer closed: end of stream within the time-out.
    bool sees_end()
    {
        char byte;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }
    // True when a read fails with a reset before the end of the stream.
    bool reset_seen()
    {
        char chunk[64];
        ssize_t got;
        while ((got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) {
        }
        return got < 0 && errno == ECONNRESET;
    }
    // True when nothing has arrived so far.
    bool nothing_arrived()
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void close_now()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(Pop3Peer, PlaysOneScriptPerConnectionAndRepeatsTheLast)
{
    Peer peer(std::vector<Script>{{send_line("+OK first")}, {send_line("+OK later")}});
    Client a(peer.address());
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(a.read(10), "+OK first\r");
    Client b(peer.address());
    Client c(peer.address());
    EXPECT_EQ(b.read(11), "+OK later\r\n");
    EXPECT_EQ(c.read(11), "+OK later\r\n");
    EXPECT_TRUE(peer.wait_for_connections(3));
    EXPECT_EQ(peer.connections(), 3);
}

TEST(Pop3Peer, RecordsEveryByteAndTheLinesItExpected)
{
    Peer peer({send_line("+OK"), expect_line(), send_line("+OK user"), expect_line(), send_line("-ERR")});
    Client client(peer.address());
    EXPECT_EQ(client.read(5), "+OK\r\n");
    client.send_text("user al");
    client.send_text("ice\r\n");
    EXPECT_EQ(client.read(10), "+OK user\r\n");
    client.send_text("pass x\r\nQUIT\r\n");
    EXPECT_EQ(client.read(6), "-ERR\r\n");
    client.send_text("tail");
    client.close_now();
    ASSERT_TRUE(peer.wait_for_end(0));
    const ConnectionRecord record = peer.record(0);
    EXPECT_EQ(record.received, "user alice\r\npass x\r\nQUIT\r\ntail");
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0], "user alice\r\n");
    EXPECT_EQ(record.lines[1], "pass x\r\n");
    EXPECT_TRUE(record.script_done);
    EXPECT_TRUE(record.client_closed);
}

TEST(Pop3Peer, ExpectWaitsForTheLineBeforeTheNextStep)
{
    Peer peer({expect_line(), send_line("+OK after")});
    Client client(peer.address());
    // Once the peer has read part of the line, a step it did not wait for would have sent
    // its bytes before.
    client.send_text("user al");
    ASSERT_TRUE(eventually([&] { return peer.received(0) == "user al"; }));
    EXPECT_TRUE(client.nothing_arrived());
    client.send_text("ice\n");
    EXPECT_EQ(client.read(11), "+OK after\r\n");
}

TEST(Pop3Peer, SendsSlowlyInPieces)
{
    struct Case {
        std::size_t piece;
        std::chrono::milliseconds at_least; // a gap before each piece
    };
    for (const Case c : {Case{1, 150ms}, Case{2, 90ms}}) {
        SCOPED_TRACE(c.piece);
        Peer peer({send_slowly("+OK\r\n", 30ms, c.piece)});
        Client client(peer.address());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.read(5), "+OK\r\n");
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    }
}

TEST(Pop3Peer, FloodsWithoutReadingUntilTheClientGoesOrThePeerStops)
{
    Peer peer({flood("-ERR no\r\n")});
    Client reader(peer.address());
    reader.send_text("user alice\r\n");
    EXPECT_EQ(reader.read(18), "-ERR no\r\n-ERR no\r\n");
    reader.close_now();
    EXPECT_TRUE(peer.wait_for_end(0));
    EXPECT_EQ(peer.record(0).lines.size(), 0u) << "the flood read the client's line";

    // A client that never reads fills its buffers; the peer stops all the same.
    Client idle(peer.address());
    ASSERT_TRUE(peer.wait_for_connections(2));
    peer.stop();
    EXPECT_TRUE(peer.record(1).ended);
}

TEST(Pop3Peer, ResetsTheConnection)
{
    Peer peer({send_bytes("+OK rea"), reset_connection()});
    Client client(peer.address());
    ASSERT_TRUE(peer.wait_for_end(0));
    EXPECT_TRUE(client.reset_seen());
}

TEST(Pop3Peer, ClosesEndsItsSendingAndStaysSilentAsTold)
{
    Peer peer(std::vector<Script>{
        {send_line("+OK"), close_connection()}, {send_line("+OK"), end_sending()}, {stay_silent()}});
    Client closing(peer.address());
    EXPECT_EQ(closing.read(5), "+OK\r\n");
    EXPECT_TRUE(closing.sees_end());

    // The end of the stream, and still every byte recorded until the client closes.
    Client ending(peer.address());
    EXPECT_EQ(ending.read(5), "+OK\r\n");
    EXPECT_TRUE(ending.sees_end());
    ending.send_text("bye");
    ending.close_now();
    EXPECT_TRUE(peer.wait_for_client_close(1));
    EXPECT_EQ(peer.received(1), "bye");

    Client silent(peer.address());
    silent.send_text("hello");
    ASSERT_TRUE(eventually([&] { return peer.received(2) == "hello"; }));
    EXPECT_TRUE(silent.nothing_arrived());
    silent.close_now();
    EXPECT_TRUE(peer.wait_for_client_close(2));
}

TEST(Pop3Peer, AnswersEveryLine)
{
    Peer peer({answer_every_line("-ERR no")});
    Client client(peer.address());
    for (int i = 0; i < 3; ++i) {
        client.send_text("pass x\r\n");
        EXPECT_EQ(client.read(9), "-ERR no\r\n");
    }
    EXPECT_TRUE(peer.wait_for_lines(0, 3));
}

// Each hold step waits for a release of its own, in the order the connections came; a release
// given before a connection comes lets it through at once.
TEST(Pop3Peer, HeldConnectionsGoOnOneReleaseEachInTheOrderTheyCame)
{
    Peer peer({hold(), send_line("+OK go")});
    Client first(peer.address());
    ASSERT_TRUE(peer.wait_for_holding(1));
    Client second(peer.address());
    ASSERT_TRUE(peer.wait_for_holding(2));

    peer.release();
    EXPECT_EQ(first.read(8), "+OK go\r\n");
    EXPECT_EQ(peer.holding(), 1);
    EXPECT_TRUE(second.nothing_arrived());

    peer.release(2);
    EXPECT_EQ(second.read(8), "+OK go\r\n");
    Client third(peer.address());
    EXPECT_EQ(third.read(8), "+OK go\r\n");
    EXPECT_EQ(peer.holding(), 0);
}

// Nothing the peer waits for (a silent client, a release) keeps stop from returning.
TEST(Pop3Peer, StopEndsConnectionsThatAreStillOpenOrHeld)
{
    Peer peer(std::vector<Script>{{stay_silent()}, {hold(), send_line("+OK")}});
    Client silent(peer.address());
    Client held(peer.address());
    ASSERT_TRUE(peer.wait_for_holding(1));
    peer.stop();
    EXPECT_TRUE(silent.sees_end());
    EXPECT_TRUE(held.sees_end());
    EXPECT_EQ(peer.holding(), 0);
    peer.stop(); // a second stop does nothing
}

TEST(LoopbackListeners, NobodyListensAtTheRefusingAddress)
{
    const sockaddr_in address = refusing_address();
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    Client client(address);
    EXPECT_FALSE(client.connected());
}

// The kernel's own count of connection requests dropped at a full accept queue.
long listen_overflows()
{
    std::ifstream netstat("/proc/net/netstat");
    std::string names, values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "ListenOverflows") {
                return std::stol(value);
            }
        }
    }
    return -1;
}

TEST(LoopbackListeners, ConnectToAFullBacklogHangs)
{
    FullBacklogListener full;
    ASSERT_TRUE(full.full());
    const sockaddr_in address = full.address();
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    const long overflows = listen_overflows();
    ASSERT_GE(overflows, 0) << "no ListenOverflows in /proc/net/netstat";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EINPROGRESS);
    // The request was dropped, and the connection still waits for an answer.
    EXPECT_TRUE(eventually([&] { return listen_overflows() > overflows; }));
    EXPECT_TRUE(connecting_to(ntohs(address.sin_port)));
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the connection was set up after all";
    close(fd);
}

} // namespace
