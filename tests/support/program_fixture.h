// Runs the whole notifier on the headless desktop: yotra_main on its own thread (the window
// thread), in a fresh temporary folder as its current directory, while the test plays the user
// and moves the virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless/headless.h"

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
    // A loopback port where nobody listens: connecting is refused at once.
    static int closed_port();

    // The status as the window shows it.
    static std::string line1();
    static std::string line2();
    static int picture();

    headless::Desktop desktop;
    std::filesystem::path folder;

  private:
    std::filesystem::path old_cwd_;
    std::vector<std::string> argv_storage_;
    std::vector<char*> argv_;
    std::thread program_;
    std::atomic<bool> ended_{false};
    std::atomic<int> exit_status_{0};
};
