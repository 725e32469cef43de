// The far end of a connection, played by a thread of its own: it sends the fuzzer's bytes in
// the chunks of a plan that the fuzzer chooses, so that the reader meets the stream however the
// network splits it, and records whatever comes back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fuzzing {

// The chunk sizes for `total` bytes under `plan`: 0 sends everything at once; any other plan
// splits at points drawn from a generator seeded with it, no chunk longer than the plan.
std::vector<std::size_t> chunk_sizes(std::uint8_t plan, std::size_t total);

class ChunkedFeeder {
  public:
    ChunkedFeeder();
    ~ChunkedFeeder();
    ChunkedFeeder(const ChunkedFeeder&) = delete;
    ChunkedFeeder& operator=(const ChunkedFeeder&) = delete;

    // Hands `fd` to the feeder's thread: when `accept_first`, fd is a listening socket and the
    // bytes go to the next connection accepted on it. The bytes are sent in the planned chunks;
    // then, with `drain`, the write side is shut and everything the other end sends is kept
    // until it closes; the connection is closed at the end.
    void start(int fd, bool accept_first, std::string bytes, std::uint8_t plan, bool drain);
    // Waits for the end of the job; what the other end sent.
    std::string finish();

  private:
    struct Keeper;

    void run();
    void serve(int fd);

    std::mutex mu_;
    std::condition_variable cv_;
    bool has_job_ = false;
    bool job_done_ = false;
    bool quit_ = false;
    int fd_ = -1;
    bool accept_first_ = false;
    std::string bytes_;
    std::uint8_t plan_ = 0;
    bool drain_ = false;
    std::string received_;
    std::thread thread_;
};

} // namespace fuzzing
