#include "probe/endable_wait.h"

#include <time.h>

#include <cerrno>
#include <climits>

#include "pm/dos.h"

std::uint64_t monotonic_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

Waited wait_endable(pollfd* fds, int count, std::uint64_t deadline_ms)
{
    constexpr int kMost = 4;
    if (count < 0 || count > kMost) {
        return Waited::ended;
    }
    // The kill descriptor first; poll skips negative descriptors, so all keep their places.
    pollfd all[kMost + 1];
    all[0] = {DosQueryKillFd(), POLLIN, 0};
    for (int i = 0; i < count; ++i) {
        all[i + 1] = {fds[i].fd, fds[i].events, 0};
    }
    for (;;) {
        if (DosQueryKilled()) {
            return Waited::ended;
        }
        int wait_ms = -1;
        if (deadline_ms != 0) {
            const std::uint64_t now = monotonic_ms();
            const std::uint64_t left = now >= deadline_ms ? 0 : deadline_ms - now;
            wait_ms = left > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        }
        const int ready = ::poll(all, static_cast<nfds_t>(count + 1), wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || all[0].revents != 0) {
            return Waited::ended;
        }
        if (ready == 0) {
            return Waited::timed_out;
        }
        for (int i = 0; i < count; ++i) {
            fds[i].revents = all[i + 1].revents;
        }
        return Waited::ready;
    }
}
