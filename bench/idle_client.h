// The reference for bench/push_latency.sh: a minimal IMAP client in IDLE (RFC 2177) on a
// plain loopback connection that counts on its own session, as small as such a client can be:
// LOGIN, EXAMINE, IDLE; on each "* N EXISTS", DONE, SEARCH RETURN (COUNT) UNSEEN and IDLE again,
// and the time each count arrived. Nothing of the notifier's own code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IdleClient {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to 127.0.0.1:port, logs in and enters IDLE on INBOX; ready() tells whether it did.
    IdleClient(std::uint16_t port, const std::string& user, const std::string& pass);
    ~IdleClient();
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;

    bool ready() const { return ready_; }
    // Waits (bounded) for the count read after the EXISTS response that makes `messages`
    // messages; when it came.
    bool wait_for_exists(int messages, std::chrono::milliseconds limit, Clock::time_point* when);

  private:
    bool read_line(std::string* line);
    bool command(const std::string& tag, const std::string& text);
    void listen();

    int fd_ = -1;
    bool ready_ = false;
    std::string buffer_;
    std::thread listener_;
    std::mutex mu_;
    std::condition_variable seen_;
    std::vector<std::pair<int, Clock::time_point>> exists_;
};
