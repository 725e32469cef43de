// A POP3 server that misbehaves in the ways the scripted peer of the support code does not:
// it floods, sends each byte as a TCP segment of its own, resets the connection (SO_LINGER 0)
// or hangs up after a single byte. It listens on 127.0.0.1 at a port of its own and plays one
// list of acts on every connection, each on a thread of its own.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

using namespace std::chrono_literals;

struct Act {
    enum class Kind {
        Send,       // `bytes` at once
        Segments,   // `bytes`, each piece of `size` bytes a TCP segment of its own
        ExpectLine, // read up to and including the client's next LF
        Flood,      // `bytes` again and again until the client goes, without reading
        Reset,      // abort the connection: the client's next read fails with a reset
        Close,      // close normally
        Nth,        // on the n-th connection (from 0), only the n-th byte of `bytes`, then close
    };
    Kind kind;
    std::string bytes;
    std::size_t size = 1;
};

Act send(const std::string& bytes);
Act segments(const std::string& bytes, std::size_t size);
Act expect_line();
Act flood(const std::string& bytes);
Act reset();
Act close_connection();
Act nth_byte_then_close(const std::string& bytes);

class HostilePeer {
  public:
    explicit HostilePeer(std::vector<Act> acts);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return accepted_; }
    // Waits (real time, bounded) until `count` connections were accepted.
    bool wait_for_connections(int count, std::chrono::milliseconds limit = 10s) const;
    // Connections whose client has closed its side (or gone), as far as the peer saw.
    int client_closes() const { return client_closes_; }
    std::uint64_t bytes_sent() const { return sent_; }
    // Closes the listener and every connection and joins the threads. Idempotent.
    void stop();

  private:
    void accept_loop();
    void play(int fd, int index);
    bool send_all(int fd, const char* bytes, std::size_t count);
    bool read_line(int fd);
    void wait_for_client(int fd);
    bool stopping() const { return stopped_.load(); }

    std::vector<Act> acts_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> client_closes_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::mutex mu_;
    std::vector<std::thread> threads_;
    std::vector<int> open_fds_;
    std::thread acceptor_;
};

} // namespace hostile
