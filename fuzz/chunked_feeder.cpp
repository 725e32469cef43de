/*
 * A single thread plays one job at a time. start() stores the job under mu_ and wakes run(), which
 * serves it and sets job_done_, the flag finish() waits for. Each start() needs its finish()
 * before the next, because the job's fields are read without the lock while it is played.
 */
#include "chunked_feeder.h"

#include <sys/socket.h>

#include "pop3_script.h"

namespace fuzzing {

// Keeps what the other end sends.
struct ChunkedFeeder::Keeper : pop3::Observer {
    explicit Keeper(ChunkedFeeder& feeder) : feeder(feeder) {}
    void received(const char* bytes, std::size_t count) override
    {
        std::lock_guard lock(feeder.mu_);
        feeder.received_.append(bytes, count);
    }
    ChunkedFeeder& feeder;
};

std::vector<std::size_t> chunk_sizes(std::uint8_t plan, std::size_t total)
{
    std::vector<std::size_t> sizes;
    if (plan == 0) {
        if (total > 0) {
            sizes.push_back(total);
        }
        return sizes;
    }
    // Never zero, a state the shifts below could not leave: the factor is odd and plan + 1 is at
    // most 256.
    std::uint32_t state = 0x9E3779B9u * (plan + 1u);
    while (total > 0) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Between 1 and plan, so the loop always advances; plan 1 sends single bytes.
        const std::size_t size = std::min<std::size_t>(total, 1 + state % plan);
        sizes.push_back(size);
        total -= size;
    }
    return sizes;
}

// thread_ is declared last, so the members run() uses are initialized before it starts.
ChunkedFeeder::ChunkedFeeder() : thread_([this] { run(); }) {}

ChunkedFeeder::~ChunkedFeeder()
{
    {
        std::lock_guard lock(mu_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ChunkedFeeder::start(int fd, bool accept_first, std::string bytes, std::uint8_t plan, bool drain)
{
    std::lock_guard lock(mu_);
    fd_ = fd;
    accept_first_ = accept_first;
    bytes_ = std::move(bytes);
    plan_ = plan;
    drain_ = drain;
    received_.clear();
    job_done_ = false;
    has_job_ = true;
    cv_.notify_all();
}

std::string ChunkedFeeder::finish()
{
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return job_done_; });
    return received_;
}

void ChunkedFeeder::run()
{
    for (;;) {
        int fd = -1;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return has_job_ || quit_; });
            // Checked before the job, so one not yet picked up is dropped.
            if (quit_) {
                return;
            }
            has_job_ = false;
            fd = fd_;
        }
        // mu_ is released by now, since Keeper::received() locks it during play.
        if (accept_first_) {
            fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // A failed accept still ends the job, with nothing received, so finish() returns.
        if (fd >= 0) {
            serve(fd);
        }
        std::lock_guard lock(mu_);
        job_done_ = true;
        cv_.notify_all();
    }
}

void ChunkedFeeder::serve(int fd)
{
    pop3::Script script;
    std::size_t at = 0;
    for (const std::size_t size : chunk_sizes(plan_, bytes_.size())) {
        script.push_back(pop3::send_bytes(bytes_.substr(at, size)));
        at += size;
    }
    // Without draining, the connection ends right after the bytes.
    script.push_back(drain_ ? pop3::end_sending() : pop3::close_connection());
    Keeper keeper(*this);
    pop3::play(fd, script, keeper);
}

} // namespace fuzzing
