// What the process holds: its descriptors, and the threads the stand-in started for the
// program (probes). Peers and other test threads are the test's own and not counted.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// The calling thread's id in the kernel, for blocked_in_system_call.
pid_t kernel_thread_id();
// Whether that thread of this process sleeps in a system call right now: a call that blocks
// has got to its waiting, which is what a test means by "it is blocked now".
bool blocked_in_system_call(pid_t thread);
// Threads of this process right now, the test's own included.
int process_threads();
