// The scripted peer itself: that it plays, records and stops as the probe tests rely on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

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
    // True when nothing arrives within `wait`.
    bool quiet_for(std::chrono::milliseconds wait)
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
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
    EXPECT_TRUE(client.quiet_for(100ms));
    client.send_text("user alice\n");
    EXPECT_EQ(client.read(11), "+OK after\r\n");
}

TEST(Pop3Peer, SendsSlowly)
{
    Peer peer({send_slowly("+OK\r\n", 30ms)});
    Client client(peer.address());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read(5), "+OK\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
}

TEST(Pop3Peer, ClosesAndStaysSilentAsTold)
{
    Peer peer(std::vector<Script>{{send_line("+OK"), close_connection()}, {stay_silent()}});
    Client closing(peer.address());
    EXPECT_EQ(closing.read(5), "+OK\r\n");
    EXPECT_TRUE(closing.sees_end());
    Client silent(peer.address());
    EXPECT_TRUE(silent.quiet_for(200ms));
    silent.send_text("hello");
    silent.close_now();
    EXPECT_TRUE(peer.wait_for_client_close(1));
    EXPECT_EQ(peer.received(1), "hello");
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

TEST(Pop3Peer, StopEndsConnectionsThatAreStillOpen)
{
    Peer peer({stay_silent()});
    Client client(peer.address());
    ASSERT_TRUE(peer.wait_for_connections(1));
    const auto start = std::chrono::steady_clock::now();
    peer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(client.sees_end());
    peer.stop(); // a second stop does nothing
}

TEST(LoopbackListeners, NobodyListensAtTheRefusingAddress)
{
    const sockaddr_in address = refusing_address();
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    Client client(address);
    EXPECT_FALSE(client.connected());
}

TEST(LoopbackListeners, ConnectToAFullBacklogHangs)
{
    FullBacklogListener full;
    ASSERT_TRUE(full.full());
    const sockaddr_in address = full.address();
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EINPROGRESS);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the connection was set up after all";
    close(fd);
}

} // namespace
