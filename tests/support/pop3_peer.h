// A scripted POP3 peer for tests: it listens on 127.0.0.1 at a port of its own, plays one
// script of steps per connection, and records every byte the client sends, so that a test can
// assert the exact bytes on the wire. Also the loopback listeners a test needs to make a
// connection fail or hang.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pop3 {

using namespace std::chrono_literals;

// One step of the peer's side of a conversation.
struct Step {
    enum class Kind {
        Send,            // send `bytes` as they are
        SendSlowly,      // send `bytes` one at a time, waiting `gap` before each
        ExpectLine,      // read one line from the client, up to and including its LF
        AnswerEveryLine, // for every line read, send `bytes`, until the client closes
        Close,           // close the connection; the script ends here
        StaySilent,      // send nothing more; read until the client closes
    };
    Kind kind;
    std::string bytes;
    std::chrono::milliseconds gap{0};
};

Step send_line(const std::string& text); // text followed by CR LF
Step send_bytes(const std::string& bytes);
Step send_slowly(const std::string& bytes, std::chrono::milliseconds gap);
Step expect_line();
Step answer_every_line(const std::string& text); // each answer: text followed by CR LF
Step close_connection();
Step stay_silent();

using Script = std::vector<Step>;

// What happened on one connection, as far as the peer has seen.
struct ConnectionRecord {
    std::string received;           // every byte from the client, in order of arrival
    std::vector<std::string> lines; // the lines that the script read, each with its LF
    bool client_closed = false;     // the client closed its side (end of stream or reset)
    bool script_done = false;       // every step was played (or the client left before)
    bool ended = false;             // the peer is done with the connection
};

class Peer {
  public:
    // Connection i plays scripts[i]; connections beyond the last script play the last one.
    // After its last step the peer keeps reading, so that bytes the client sends later are
    // recorded too, until the client closes or the peer is stopped.
    explicit Peer(std::vector<Script> scripts);
    explicit Peer(Script script);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint16_t port() const { return port_; }
    sockaddr_in address() const; // 127.0.0.1 and port(), ready for connect

    int connections() const;                       // accepted so far
    ConnectionRecord record(int connection) const; // a copy; empty when not (yet) accepted
    std::string received(int connection = 0) const;

    // Bounded waits in real time; true once the condition holds.
    bool wait_for_connections(int count, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_lines(int connection, std::size_t count, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_client_close(int connection, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_end(int connection, std::chrono::milliseconds limit = 10s) const;

    // Closes the listener and every connection and joins the peer's threads. Idempotent.
    void stop();

  private:
    struct Connection {
        int fd = -1;
        ConnectionRecord record;
        std::thread thread;
    };

    void accept_loop();
    void play(Connection& connection, const Script& script);
    bool wait_readable(int fd) const;
    bool read_line(Connection& connection);
    void drain(Connection& connection);
    bool send_all(int fd, const std::string& bytes) const;
    bool pause(std::chrono::milliseconds gap) const;
    void note(Connection& connection, const char* bytes, std::size_t count);
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

    std::vector<Script> scripts_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool stopped_ = false;
};

// A loopback address where nobody listens: a connection attempt is refused at once.
sockaddr_in refusing_address();

// A listener on 127.0.0.1 that never accepts and whose backlog is full, so that a further
// connection attempt hangs until its caller gives up.
class FullBacklogListener {
  public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    sockaddr_in address() const;
    // True when a test connection was seen to hang, so that the next one hangs too.
    bool full() const { return full_; }

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    bool full_ = false;
};

} // namespace pop3
