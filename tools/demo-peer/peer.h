// The demo peer's event loop: one listener on 127.0.0.1, the connections it has accepted, and
// the schedule that decides what the box holds and whether connections are greeted or refused.
#pragma once

#include <cstdint>
#include <optional>

#include "schedule.h"

namespace demo {

struct PeerOptions {
    std::uint16_t port = 0; // 0: any free port, announced in the log
    std::vector<Phase> phases;
    std::optional<Seconds> quit_after;
};

// Runs until SIGINT or SIGTERM, or until quit_after has passed. SIGUSR1 moves the schedule on to
// its next phase, SIGUSR2 back to its first. Returns the process's exit status.
int run_peer(const PeerOptions& options);

} // namespace demo
