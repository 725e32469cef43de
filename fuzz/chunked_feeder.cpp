#include "chunked_feeder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fuzzing {

std::vector<std::size_t> chunk_sizes(std::uint8_t plan, std::size_t total)
{
    std::vector<std::size_t> sizes;
    if (plan == 0) {
        if (total > 0) {
            sizes.push_back(total);
        }
        return sizes;
    }
    std::uint32_t state = 0x9E3779B9u * (plan + 1u);
    while (total > 0) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t size = std::min<std::size_t>(total, 1 + state % plan);
        sizes.push_back(size);
        total -= size;
    }
    return sizes;
}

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
            if (quit_) {
                return;
            }
            has_job_ = false;
            fd = fd_;
        }
        if (accept_first_) {
            fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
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
    const int one = 1;
    // Each chunk its own segment on TCP; fails harmlessly on other sockets.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t at = 0;
    for (const std::size_t size : chunk_sizes(plan_, bytes_.size())) {
        std::size_t left = size;
        while (left > 0) {
            const ssize_t sent = ::send(fd, bytes_.data() + at, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                left = 0;
                at = bytes_.size(); // the other end has gone: nothing more to send
                break;
            }
            at += static_cast<std::size_t>(sent);
            left -= static_cast<std::size_t>(sent);
        }
        if (at >= bytes_.size()) {
            break;
        }
    }
    if (drain_) {
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            std::lock_guard lock(mu_);
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
}

} // namespace fuzzing
