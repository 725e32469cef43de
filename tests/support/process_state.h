// What the process holds: its descriptors, and the threads the stand-in started for the
// program (probes). Peers and other test threads are the test's own and not counted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

// Descriptors open right now.
int open_descriptors();

// Threads started with _beginthread so far, and those of them still running.
std::size_t thread_starts();
std::size_t running_probes();

// Bounded waits (real time) until every probe thread has returned, and until no more than
// `limit` descriptors are open.
::testing::AssertionResult probes_ended(std::chrono::milliseconds within = std::chrono::seconds(10));
::testing::AssertionResult descriptors_back_to(int limit,
                                               std::chrono::milliseconds within = std::chrono::seconds(10));
