// A relay on 127.0.0.1 between the probe and a real server, recording the bytes the probe
// sends: a real server does not tell what it was sent, the relay does.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace probe_test {

class LoopbackRelay {
  public:
    // Relays the first connection to `target`.
    explicit LoopbackRelay(const sockaddr_in& target);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    sockaddr_in address() const;
    std::string client_bytes() const; // every byte from the client, in order
    // Bounded waits; true once the client has closed its side / sent `count` bytes.
    bool wait_for_client_close(std::chrono::milliseconds limit) const;
    bool wait_for_bytes(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    void run();

    sockaddr_in target_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::string client_bytes_;
    bool client_closed_ = false;
};

} // namespace probe_test
