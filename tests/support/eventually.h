// The one bounded wait in real time of the tests: for what another thread (a probe, a peer, a
// child process) makes true. Virtual time never moves here.
#pragma once

#include <chrono>
#include <functional>

// Polls `condition` until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
