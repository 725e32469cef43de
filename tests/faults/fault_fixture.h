// The whole program on the headless desktop with faults armed: what the user is shown (boxes,
// beeps), whether the program goes on or ends as it should, and what it leaves behind: the
// settings folder byte for byte, and the threads and descriptors of the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "pop3_peer.h"
#include "program_fixture.h"

namespace fault_test {

using namespace std::chrono_literals;
using headless::Call;
using headless::Fault;

// The account of every program here. Fake values; the password is never printed.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPass = "pw-of-alice";

// A whole conversation that ends with `mails` waiting.
pop3::Script answers(int mails);

// What the process holds right now.
int open_descriptors();
int running_threads();

// Every file of a folder with its bytes.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

class FaultTest : public ProgramTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Handles n ticks of the one-second timer.
    ::testing::AssertionResult ticks(int n);
    // Bounded waits (real time) for the probe threads and descriptors to be back to their
    // number before the program started (plus `extra_threads`: a peer's acceptor).
    ::testing::AssertionResult threads_back(int extra_threads = 0);
    ::testing::AssertionResult descriptors_back(int extra = 0);
    // The settings folder as it was when remember_folder() was called.
    void remember_folder();
    // Presses OK on every open box, the topmost first, until none is left open.
    void close_every_box();
    ::testing::AssertionResult folder_unchanged() const;

    int threads_at_start = 0;
    int descriptors_at_start = 0;

  private:
    std::map<std::string, std::string> remembered_;
};

// Polls `condition` (real time, bounded).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

} // namespace fault_test
