// A probe run against a real window of the stand-in: the test thread owns the window, the probe
// runs on a thread of its own, and what it asked of the window is read back from the queue.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "eventually.h"
#include "headless/headless.h"
#include "pm/pm.h"
#include "test_window.h"

namespace probe_test {

using namespace std::chrono_literals;

// The account of every run. Fake values; the password is never printed.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPass = "s3cret";
inline const std::string kUserLine = "user alice\r\n";
inline const std::string kPassLine = "pass s3cret\r\n";

// What the probe asked of the window, as its queue shows it.
struct Arrivals {
    int closes = 0; // WM_CLOSE posted
    int paints = 0; // repaints requested (WM_PAINT made for the invalid window)
    int others = 0;
};

// A probe run started with _beginthread, so that DosKillThread can end it. Shared with the
// thread, so that a run that never returns does not outlive what it writes to.
struct KillableRun {
    HWND* cell = nullptr;
    TID tid = 0;
    std::atomic<bool> returned{false};
};

class ProbeTest : public ::testing::Test, public TestWindow {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Points the probe at `address` with the test account.
    void set_account(const sockaddr_in& address, int mail_flag, int verbose_flag);
    // A status and a message that no run writes, to tell whether a run changed them.
    void set_marker_status();

    // Runs nolp on a plain thread (no kill descriptor) and waits for it, bounded in real time.
    // False when it did not return in time; the thread is then joined in TearDown, after the
    // test's peer has gone.
    bool run_probe(std::chrono::milliseconds limit = 10s);

    // Starts nolp with _beginthread; returned turns true when nolp has returned.
    std::shared_ptr<KillableRun> start_killable();
    // What the watchdog does to a run: the kill, then its own status and message, under the
    // same rules as the run's; then the run must return at once.
    void kill_as_the_watchdog(const KillableRun& run);
    // After such a kill: the watchdog's status and message, nothing the run would publish.
    void expect_only_the_watchdogs_status();

    // Takes every message out of the window's queue.
    Arrivals arrivals();

    headless::Desktop desktop_;
    HWND cell_ = 0;
    std::thread runner_;
};

} // namespace probe_test
