// The stage a whole check runs on in a fuzz target: an instant desktop, a window for the run to
// post to, and a loopback listener whose connections a feeder answers with the fuzzer's bytes.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <utility>

#include "chunked_feeder.h"
#include "instant_desktop.h"
#include "pm/pm.h"

namespace fuzzing {

// The account of every run: a password that must never show where it does not belong.
inline constexpr const char* kStageUser = "alice";
inline constexpr const char* kStagePass = "fuzz-secret";

// A line as the program quotes it: its heading, then the line, cut to the message's 119
// characters.
std::string quoted(const std::string& heading, const std::string& line);
// Whether a POP3 reply says "+OK".
bool ok(const std::string& line);

class ProbeStage {
  public:
    explicit ProbeStage(const char* window_class);
    ProbeStage(const ProbeStage&) = delete;
    ProbeStage& operator=(const ProbeStage&) = delete;

    // Sets the program's globals for one run against the listener, with the stage's account, and
    // leaves a status and a message that no run leaves, so that a run that sets neither shows.
    void prepare(bool verbose_flag, bool mail_flag);
    // Runs one check while the feeder sends `sent` in the chunks of `plan`; what the client
    // sent back.
    std::string run(const std::string& sent, std::uint8_t plan);
    // Takes what the run asked of the window out of the queue: (closes, repaints).
    std::pair<int, int> requests();

  private:
    InstantDesktop desktop_;
    ChunkedFeeder feeder_;
    HAB hab_ = 0;
    HWND client_ = 0;
    int listener_ = -1;
    sockaddr_in address_{};
};

// The run must leave the status the model says.
void check_status(const std::string& line1, const std::string& line2, int picture);

} // namespace fuzzing
