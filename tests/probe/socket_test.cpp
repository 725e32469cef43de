// The probe's socket calls: results on a broken or refused connection, no signal on a write to
// a closed connection, and a kill that ends each blocking call at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "eventually.h"
#include "pm/dos.h"
#include "pop3_peer.h"
#include "probe/socket.h"
#include "process_state.h"

namespace {

using namespace std::chrono_literals;

TEST(ProbeSocket, RefusedConnectFails)
{
    const int sock = open_socket();
    ASSERT_GE(sock, 0);
    EXPECT_LT(connect_to_server(sock, pop3::refusing_address()), 0);
    close_socket(sock);
}

TEST(ProbeSocket, ReadGivesZeroOnceTheServerHasClosed)
{
    pop3::Peer peer({pop3::send_bytes("+"), pop3::close_connection()});
    const int sock = open_socket();
    ASSERT_EQ(connect_to_server(sock, peer.address()), 0);
    char byte = 0;
    EXPECT_EQ(read_byte(sock, &byte), 1);
    EXPECT_EQ(byte, '+');
    EXPECT_EQ(read_byte(sock, &byte), 0);
    close_socket(sock);
}

// Without MSG_NOSIGNAL the first of these writes would end the test program with SIGPIPE.
// Read-ahead: one read takes what came, read_byte hands it out, a wait sees what is held though
// the socket itself has nothing more, and what is held never reaches the next connection.
TEST(ProbeSocket, ReadAheadHandsOutWhatCameAndForgetsItWithTheConnection)
{
    pop3::Peer peer({pop3::send_bytes("+OK hi\r\nrest\r\n"), pop3::stay_silent()});
    const int sock = open_socket();
    ASSERT_EQ(connect_to_server(sock, peer.address()), 0);
    ASSERT_EQ(wait_readable(sock, -1, 5000), Readiness::ready);
    // Until both lines are there, so that one read takes them both.
    ASSERT_TRUE(eventually([&] {
        char probe[16];
        return ::recv(sock, probe, sizeof probe, MSG_PEEK) == 14;
    }));
    start_read_ahead(sock);
    std::string line;
    char byte = 0;
    while (read_byte(sock, &byte) == 1 && byte != '\n') {
        line += byte;
    }
    EXPECT_EQ(line, "+OK hi\r");
    EXPECT_EQ(read_ahead_held(sock), "rest\r\n");
    char peeked[4];
    EXPECT_LT(::recv(sock, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT), 0)
        << "the socket still holds bytes";
    EXPECT_EQ(wait_readable(sock, -1, 0), Readiness::ready) << "a wait misses the bytes held";
    EXPECT_EQ(read_byte(sock, &byte), 1);
    EXPECT_EQ(byte, 'r');
    close_socket(sock);

    // The next connection may get the same number: it starts with nothing held.
    pop3::Peer other({pop3::stay_silent()});
    const int next = open_socket();
    ASSERT_EQ(connect_to_server(next, other.address()), 0);
    EXPECT_EQ(read_ahead_held(next), "");
    EXPECT_EQ(wait_readable(next, -1, 0), Readiness::timed_out);
    close_socket(next);
}

TEST(ProbeSocket, WritesToAClosedConnectionDoNotEndTheProgram)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    const std::string line = "user alice\r\n";
    write_bytes(ends[0], line.data(), line.size());
    write_bytes(ends[0], line.data(), line.size());
    char byte = 0;
    EXPECT_EQ(read_byte(ends[0], &byte), 0);
    close(ends[0]);
}

TEST(ProbeSocket, WritesTheBytesUnchanged)
{
    pop3::Peer peer({pop3::stay_silent()});
    const int sock = open_socket();
    ASSERT_EQ(connect_to_server(sock, peer.address()), 0);
    const std::string bytes("pass a\nb\r\n\x00\xff", 12);
    write_bytes(sock, bytes.data(), bytes.size());
    close_socket(sock);
    ASSERT_TRUE(peer.wait_for_end(0));
    EXPECT_TRUE(peer.received(0) == bytes);
}

// Each blocking call, on a thread started with _beginthread, ended by DosKillThread.
struct KilledCall {
    std::atomic<pid_t> thread{0};
    std::atomic<int> result{1};
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    int sock = -1;
    sockaddr_in address{};
};

void blocking_read(void* arg)
{
    auto* call = static_cast<KilledCall*>(arg);
    call->thread = kernel_thread_id();
    call->started = true;
    char byte;
    call->result = read_byte(call->sock, &byte);
    call->returned = true;
}

void blocking_connect(void* arg)
{
    auto* call = static_cast<KilledCall*>(arg);
    call->thread = kernel_thread_id();
    call->started = true;
    call->result = connect_to_server(call->sock, call->address);
    call->returned = true;
}

void blocking_write(void* arg)
{
    auto* call = static_cast<KilledCall*>(arg);
    call->thread = kernel_thread_id();
    call->started = true;
    // Far more than the socket buffers hold while the peer reads nothing.
    const std::string lots(8 << 20, 'x');
    write_bytes(call->sock, lots.data(), lots.size());
    call->result = -1;
    call->returned = true;
}

void kill_and_expect_return(KilledCall& call, void (*fn)(void*))
{
    const TID tid = _beginthread(fn, nullptr, 65536, &call);
    ASSERT_NE(tid, static_cast<TID>(-1));
    ASSERT_TRUE(eventually([&] { return call.started.load(); }));
    ASSERT_TRUE(eventually([&] { return blocked_in_system_call(call.thread) || call.returned; }));
    EXPECT_FALSE(call.returned.load()) << "the call did not block";
    ASSERT_EQ(DosKillThread(tid), NO_ERROR);
    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return call.returned.load(); })) << "the killed call did not return";
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);
    EXPECT_LT(call.result.load(), 0);
}

TEST(ConnectionKilled, ReadFromASilentServerEnds)
{
    pop3::Peer peer({pop3::stay_silent()});
    KilledCall call;
    call.sock = open_socket();
    ASSERT_EQ(connect_to_server(call.sock, peer.address()), 0);
    kill_and_expect_return(call, blocking_read);
    close_socket(call.sock);
}

TEST(ConnectionKilled, ConnectToAFullBacklogEnds)
{
    pop3::FullBacklogListener full;
    ASSERT_TRUE(full.full());
    KilledCall call;
    call.sock = open_socket();
    call.address = full.address();
    kill_and_expect_return(call, blocking_connect);
    close_socket(call.sock);
}

TEST(ConnectionKilled, WriteIntoAConnectionThatTakesNothingEnds)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    KilledCall call;
    call.sock = ends[0];
    kill_and_expect_return(call, blocking_write);
    close(ends[0]);
    close(ends[1]);
}

} // namespace
