// Programs started by the desktop tests: a child whose output is followed line by line, and
// short commands (xdotool, wmctrl, xprop) whose output is read whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace desktop_test {

using namespace std::chrono_literals;

class Child {
  public:
    // Starts argv[0] (looked up in PATH) with the test's environment plus `env` ("NAME=value";
    // "NAME=" alone removes NAME).
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~Child(); // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::vector<std::string> lines() const;
    std::string error_output() const;
    // Waits for a line of stdout, from line `from` on, that satisfies `match`; its index.
    std::optional<std::size_t> wait_line(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit = 10s, std::size_t from = 0);
    std::optional<std::size_t> wait_line(const std::string& exact, std::chrono::milliseconds limit = 10s,
                                         std::size_t from = 0);
    std::size_t count(const std::function<bool(const std::string&)>& match) const;
    // The exit status (128 + signal for a killed child), or nothing when it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
    bool running();
    // Waits until the child's output is read to its end (the child has ended).
    void join_output();

  private:
    void read_lines(int fd, std::vector<std::string>& into);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command to its end (at most 20 s) and returns its status and output.
Result run(const std::vector<std::string>& argv);

// Whether a program is found in PATH.
bool have_program(const std::string& name);

} // namespace desktop_test
