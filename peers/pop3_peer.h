// A scripted POP3 peer for tests: it listens on 127.0.0.1 at a port of its own, plays one
// script of steps per connection, each on a thread of its own, and records every byte the
// client sends, so that a test can assert the exact bytes on the wire. A connection at a hold
// step waits there until the test releases it: the client's check stays under way for as long
// as the test needs.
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

#include "loopback.h"
#include "pop3_script.h"

namespace pop3 {

using namespace std::chrono_literals;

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

    std::uint16_t port() const { return acceptor_.port(); }
    sockaddr_in address() const; // 127.0.0.1 and port(), ready for connect

    int connections() const;                       // accepted so far
    ConnectionRecord record(int connection) const; // a copy; empty when not (yet) accepted
    std::string received(int connection = 0) const;

    // Lets `count` more hold steps go on: those waiting now, in the order they came, and then
    // the next ones to come.
    void release(int count = 1);
    int holding() const; // connections waiting at a hold step now

    // Bounded waits in real time; true once the condition holds.
    bool wait_for_connections(int count, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_lines(int connection, std::size_t count, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_client_close(int connection, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_end(int connection, std::chrono::milliseconds limit = 10s) const;
    bool wait_for_holding(int count, std::chrono::milliseconds limit = 10s) const;

    // Closes the listener and every connection (held ones too) and joins the peer's threads.
    // Idempotent.
    void stop();

  private:
    struct Connection;

    void take(int fd);
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;
    bool hold();

    std::vector<Script> scripts_;
    LoopbackAcceptor acceptor_{"pop3 peer"};
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int holds_come_ = 0;     // hold steps reached so far
    int holds_released_ = 0; // hold steps the test has let go on
    int holding_ = 0;
    bool stopped_ = false;
};

} // namespace pop3
