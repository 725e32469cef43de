// A door in front of the scripted POP3 peer, on 127.0.0.1: every connection the program opens
// is let through to the peer, except the ones the test holds, which wait at the door (the
// program's check stays under way) until the test lets them through.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace screen {

class HeldDoor {
  public:
    // Connection i (from 0) waits at the door when `held` contains i.
    HeldDoor(std::uint16_t peer_port, std::set<int> held);
    ~HeldDoor();
    HeldDoor(const HeldDoor&) = delete;
    HeldDoor& operator=(const HeldDoor&) = delete;

    std::uint16_t port() const { return port_; }
    int arrived() const; // connections accepted so far
    // Bounded wait (real time) until `count` connections have arrived.
    bool wait_arrived(int count, std::chrono::milliseconds limit) const;
    void release(); // lets every held connection through, now and later

  private:
    void accept_loop();
    void pass(int client, int index);

    std::uint16_t peer_port_;
    std::set<int> held_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
    bool stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> passages_;
};

} // namespace screen
