// The one way a check's thread waits: on its descriptors and, beside them, on its kill
// descriptor, so that the watchdog's kill (DosKillThread) ends every wait at once. A thread of a
// check blocks nowhere else.
#pragma once

#include <poll.h>

#include <cstdint>

// Milliseconds on the monotonic clock the deadlines are read on.
std::uint64_t monotonic_ms();

enum class Waited {
    ready,     // one of fds has revents set (errors and hang-ups included)
    timed_out, // deadline_ms passed first
    ended,     // the thread was killed, or the wait itself failed
};

// Waits until one of the `count` descriptors (at most 4; negative ones are skipped) is ready for
// its events, the calling thread is killed, or the monotonic clock reaches deadline_ms (0: no
// deadline). The kill is looked at first, so that a peer that answers at once cannot keep a
// killed thread going. revents of fds are set as poll sets them.
Waited wait_endable(pollfd* fds, int count, std::uint64_t deadline_ms);
