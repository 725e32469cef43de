// Runs the whole notifier on the headless desktop: yotra_main on its own thread (the window
// thread), in a fresh temporary folder as its current directory, while the test plays the user
// and moves the virtual clock. Probe threads are real threads on loopback sockets, so every
// wait for them is a bounded wait in real time; the timer only moves when a test moves the
// clock. After each test no probe thread runs and the process holds no more descriptors than
// before it.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "headless/headless.h"
#include "pop3_peer.h"
#include "process_state.h"
#include "temp_folder.h"

using namespace std::chrono_literals;
using headless::Call;
using headless::Fault;

// The account of every program here. Fake values; the password is never printed.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPass = "pw-of-alice";

// _beginthread's answer when no thread could be started.
inline constexpr TID kNoThread = static_cast<TID>(-1);

// A whole conversation that ends with `mails` waiting.
pop3::Script answers(int mails);

// Every file of a folder with its bytes.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

// The status as one readable line, for messages.
std::string shown();

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts yotra_main with these arguments (the program name is added).
    void start(std::vector<std::string> arguments = {});
    // Starts and walks through window creation: the first wait, the first probe (run to its
    // end), the second wait, until the window is shown and the loop is idle.
    void start_shown(std::vector<std::string> arguments = {});
    // Lets the first probe run to its end; the virtual clock stands still meanwhile.
    void wait_probe_done();
    // Waits (bounded) for yotra_main to return; its result, or nullopt on the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool ended() const { return ended_; }

    // A settings file in the current folder for an account at 127.0.0.1:port.
    void write_account(int port, const char* user = "", const char* pass = "");
    // That and a connection file beside it: IMAP without TLS on 127.0.0.1, INBOX, and the secret
    // from `password_command` when one is given.
    void write_imap_account(int port, const char* user, const char* pass,
                            const std::string& password_command = "");
    // A loopback port where nobody listens: connecting is refused at once.
    static int closed_port();

    // Handles n ticks of the one-second timer.
    ::testing::AssertionResult ticks(int n);
    // Handles ticks until `count` is `target`; the window must be idle with no probe running.
    ::testing::AssertionResult ticks_until_count(int target);

    // Points the program's account at another address, as if it had been entered so. Only
    // once the last run has made its final status write (it ended by itself, or its thread is
    // gone after a kill): that write, met here under the status lock, orders the run's use of
    // the address before this write, and the next start orders this write before the new run.
    void point_account_at(const sockaddr_in& address);

    // No probe thread runs and the descriptors are back to their number before the program
    // started (plus `extra`, e.g. a peer's listener that is still open).
    ::testing::AssertionResult at_rest(int extra_descriptors = 0);

    // Presses OK on every open box, the topmost first, until none is left open.
    void close_every_box();

    // The settings folder as it was when remember_folder() was called.
    void remember_folder();
    ::testing::AssertionResult folder_unchanged() const;

    // The status as the window shows it.
    static std::string line1();
    static std::string line2();
    static int picture();

    headless::Desktop desktop;
    std::filesystem::path folder;
    int descriptors_at_start = 0;

  private:
    std::optional<TempFolder> temp_;
    std::filesystem::path old_cwd_;
    std::vector<std::string> argv_storage_;
    std::vector<char*> argv_;
    std::thread program_;
    std::atomic<bool> ended_{false};
    std::atomic<int> exit_status_{0};
    std::map<std::string, std::string> remembered_;
};
