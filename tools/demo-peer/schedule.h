// The demo peer's schedule: a list of phases that say what the mailbox holds and how the peer
// treats connections, each for a number of seconds or until it is told to move on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Phase {
    enum class Kind {
        mail,   // the box holds `count` messages
        arrive, // one message more every `every` seconds, from the count the box had
        silent, // connections are accepted and never greeted
        refuse, // the listener is closed, so connections are refused
    };
    Kind kind = Kind::mail;
    int count = 0;
    Seconds every{0};
    std::optional<Seconds> lasts; // none: until the peer is told to move on
    std::string text;             // the phase as it was written, without its duration, for the log
};

// Parses "PHASE[:SECONDS],..." where PHASE is mail=N, empty, arrive=SECONDS, silent or refuse.
// On a mistake it returns nothing and says what is wrong in `error`.
std::optional<std::vector<Phase>> parse_schedule(std::string_view text, std::string& error);

// Plays a schedule against a clock: timed phases end by themselves, and after the last phase
// the schedule starts again; a phase without a duration stays until next() is called.
class Schedule {
  public:
    Schedule(std::vector<Phase> phases, Clock::time_point now);

    // Brings the schedule up to `now`. True when the phase or the count changed since the last
    // call of update(), next() or restart().
    bool update(Clock::time_point now);
    void next(Clock::time_point now);    // the following phase, at once
    void restart(Clock::time_point now); // the first phase, at once

    const Phase& phase() const { return phases_[index_]; }
    std::size_t index() const { return index_; }
    std::size_t size() const { return phases_.size(); }
    int count() const { return count_; }

    // When update() next has something to do (a phase ends or a message arrives).
    std::optional<Clock::time_point> next_event() const;

  private:
    void enter(std::size_t index, Clock::time_point at);
    int arrived_by(Clock::time_point now) const;

    std::vector<Phase> phases_;
    std::size_t index_ = 0;
    Clock::time_point entered_;
    int count_ = 0;
    int base_ = 0; // the count when an `arrive` phase began
};

} // namespace demo
