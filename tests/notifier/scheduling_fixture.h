// The whole program on the headless desktop, seen from the scheduler's side: ticks of the
// virtual clock, probe starts told apart by their thread ids, and the scripted peer's view of
// every connection. Probe threads are real threads on loopback sockets, so every wait for them
// is a bounded poll in real time; the timer only moves when a test moves the clock.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>

#include "pop3_peer.h"
#include "program_fixture.h"

namespace sched_test {

using namespace std::chrono_literals;

// The account of every program here. Fake values; the password is never printed.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPass = "pw";

// _beginthread's answer when no thread could be started.
inline constexpr TID kNoThread = static_cast<TID>(-1);

// A whole conversation that ends with `mails` waiting.
pop3::Script answers(int mails);
// The same, with a greeting that trickles in over about `duration` of real time, so that the
// probe is still running while a test does something quick meanwhile.
pop3::Script answers_slowly(int mails, std::chrono::milliseconds duration);

// Polls `condition` (real time, bounded) more finely than the desktop's wait_for.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// What the process holds right now.
int open_descriptors();
int running_threads();

class SchedulingTest : public ProgramTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Handles n ticks of the one-second timer.
    ::testing::AssertionResult ticks(int n);
    // Handles ticks until `count` is `target`; the window must be idle with no probe running.
    ::testing::AssertionResult ticks_until_count(int target);

    // Points the program's account at another address, as if it had been entered so. Only
    // once the last run has made its final status write (it ended by itself, or its thread is
    // gone after a kill): that write, met here under the status lock, orders the run's use of
    // the address before this write, and the next start orders this write before the new run.
    void point_account_at(const sockaddr_in& address);

    // Waits until the process runs no more threads than `limit`: every probe and peer
    // thread started meanwhile has ended.
    static ::testing::AssertionResult threads_back_to(int limit, std::chrono::milliseconds within = 10s);

    // Threads and descriptors of the process before the program started.
    int threads_at_start = 0;
    int descriptors_at_start = 0;
};

// The status as one readable line, for messages.
std::string shown();

} // namespace sched_test
