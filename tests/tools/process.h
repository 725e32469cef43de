// Running the tools as a user does: a command with its standard input given and its output
// collected, the same on a terminal, and a process left running in the background.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace tools_test {

using namespace std::chrono_literals;

struct Finished {
    int status = -1; // exit status; -1 when it did not exit normally in time
    std::string out;
    std::string err;
};

// Runs argv in `folder` with umask 0 (so that a file's mode is the program's doing alone),
// feeding `input` to its standard input.
Finished run(const std::vector<std::string>& argv, const std::string& folder, const std::string& input);

// The same on a new terminal: waits until the terminal shows `prompt`, then types `typed`.
// `out` is everything the terminal showed.
Finished run_on_terminal(const std::vector<std::string>& argv, const std::string& folder,
                         const std::string& prompt, const std::string& typed);

// A process that runs until it is destroyed (SIGTERM); its standard output is read line by line.
class Background {
  public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits (bounded) for an output line that contains `text`, after the lines already taken;
    // returns it, or an empty text when none came.
    std::string wait_for_line(const std::string& text, std::chrono::milliseconds limit = 5s);
    const std::string& output() const { return output_; } // everything read so far
    void signal(int signo) const;
    pid_t pid() const { return pid_; }
    int stop(); // SIGTERM, then its exit status

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::size_t taken_ = 0; // output_ up to here has been matched already
    int status_ = -1;
};

std::string read_file(const std::string& path);

} // namespace tools_test
