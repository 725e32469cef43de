// A small IMAP server for tests and benchmarks that answers what it is asked rather than play a
// script: LOGIN, CAPABILITY, EXAMINE/SELECT, STATUS, SEARCH (with RETURN (COUNT) where it lists
// ESEARCH), IDLE and DONE, NOOP, LOGOUT, on 127.0.0.1 at a port of its own, each connection on a
// thread of its own. The test changes the mailbox and tells the sessions in IDLE, as a server
// does on a delivery; the peer counts the logins and reads it served, so that a test can tell
// what each change cost the server.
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

namespace imap {

using namespace std::chrono_literals;

struct Behaviour {
    std::string user = "alice";
    std::string password = "s3cret";
    bool esearch = true;             // lists ESEARCH and answers SEARCH RETURN (COUNT)
    bool search_answered = true;     // false: a SEARCH is read and never answered
    bool search_refused = false;     // SEARCH answered with NO
    bool idle_ended_at_once = false; // every IDLE: "+ idling" and its tagged OK at once
};

class ImapPeer {
  public:
    explicit ImapPeer(Behaviour behaviour = {});
    ~ImapPeer();
    ImapPeer(const ImapPeer&) = delete;
    ImapPeer& operator=(const ImapPeer&) = delete;

    std::uint16_t port() const { return acceptor_.port(); }
    sockaddr_in address() const;

    // The mailbox: its messages, the first `unseen` of them unread.
    void set_mailbox(int exists, int unseen);
    void set_password(const std::string& password);
    // Sends `bytes` as they are, in one write, to every session in IDLE now; how many got them.
    int tell_idle(const std::string& bytes);
    // A new message: the mailbox and its unread count grow by one, and the sessions in IDLE are
    // told "* n EXISTS" and "* 1 RECENT", in one write as the servers send them.
    int deliver();

    int connections() const;
    int logins() const;         // LOGINs that succeeded
    int refused_logins() const; // LOGINs refused
    int searches() const;       // SEARCH commands read
    int idles() const;          // IDLE commands read
    int in_idle() const;        // sessions in IDLE now
    // When each SEARCH was read, in ms on the monotonic clock, in order.
    std::vector<std::int64_t> search_times() const;
    std::string received(int connection) const; // every line the client sent there, in order
    bool client_closed(int connection) const;

    // Bounded wait in real time; true once the condition (asked under no lock) holds.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) const;

    void stop(); // idempotent

  private:
    struct Session;
    void take(int fd);
    void serve(Session& session);
    void changed();

    Behaviour behaviour_;
    pop3::LoopbackAcceptor acceptor_{"imap peer"};
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Session>> sessions_;
    int exists_ = 0;
    int unseen_ = 0;
    int logins_ = 0;
    int refused_ = 0;
    int idles_ = 0;
    std::vector<std::int64_t> search_times_;
    bool stopped_ = false;
};

} // namespace imap
