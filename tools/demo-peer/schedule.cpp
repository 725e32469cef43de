/*
 * Parses the schedule text into phases and works out, from the times passed in, which phase is
 * running and how many messages the box holds. The caller passes the present time to update, acts
 * on the result and sleeps until next_event. During an arrive phase the count is worked out afresh
 * from base_, the count at the phase's start, plus the arrivals since, so late or repeated calls
 * do not distort it. The count carries over from phase to phase unless a mail phase or a restart
 * sets it.
 */
#include "schedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace demo {

namespace {

// Shorter steps would only make the peer spin; longer counts would not fit the status line.
constexpr double kShortestSeconds = 0.01;
constexpr int kMostMessages = 999999;

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<double> seconds_from(std::string_view s)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also reads "nan" and "inf". NaN fails the negated comparison, which value <
    // kShortestSeconds would have missed, and infinity is caught by isfinite.
    if (ec != std::errc{} || end != s.data() + s.size() || !(value >= kShortestSeconds) ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> count_from(std::string_view s)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value < 0 || value > kMostMessages) {
        return std::nullopt;
    }
    return value;
}

std::optional<Phase> parse_phase(std::string_view item, std::string& error)
{
    Phase phase;
    std::string_view what = item;
    if (const auto colon = item.find(':'); colon != std::string_view::npos) {
        what = item.substr(0, colon);
        const auto lasts = seconds_from(item.substr(colon + 1));
        if (!lasts) {
            error = "\"" + std::string(item) +
                    "\": the time after ':' must be a number of seconds of at least " + "0.01";
            return std::nullopt;
        }
        phase.lasts = Seconds(*lasts);
    }

    // Holds the phase without its time, as the log adds the duration itself: "mail=3:30" gives the
    // text "mail=3" and lasts 30 s.
    phase.text = std::string(what);
    const auto equals = what.find('=');
    const std::string_view name = what.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : what.substr(equals + 1);
    // "mail" and "mail=" both have an empty value. This tells them apart: the first is no phase at
    // all, the second gets the message about the count.
    const bool has_value = equals != std::string_view::npos;

    if (name == "mail" && has_value) {
        const auto count = count_from(value);
        if (!count) {
            error = "\"" + std::string(item) + "\": mail=N needs a count from 0 to 999999";
            return std::nullopt;
        }
        phase.kind = Phase::Kind::mail;
        phase.count = *count;
    } else if (name == "arrive" && has_value) {
        const auto every = seconds_from(value);
        if (!every) {
            error =
                "\"" + std::string(item) + "\": arrive=SECONDS needs a number of seconds of at least 0.01";
            return std::nullopt;
        }
        phase.kind = Phase::Kind::arrive;
        phase.every = Seconds(*every);
    } else if (name == "empty" && !has_value) {
        phase.kind = Phase::Kind::mail;
        phase.count = 0;
    } else if (name == "silent" && !has_value) {
        phase.kind = Phase::Kind::silent;
    } else if (name == "refuse" && !has_value) {
        phase.kind = Phase::Kind::refuse;
    } else {
        error =
            "\"" + std::string(item) + "\" is not a phase (mail=N, empty, arrive=SECONDS, silent, refuse)";
        return std::nullopt;
    }
    return phase;
}

} // namespace

std::optional<std::vector<Phase>> parse_schedule(std::string_view text, std::string& error)
{
    std::vector<Phase> phases;
    // Each turn takes one item up to the next comma. A comma at the end leads to one more turn
    // with an empty item, so "empty," is an error, and a schedule that is returned has at least
    // one phase.
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        if (item.empty()) {
            error = "the schedule has an empty phase";
            return std::nullopt;
        }
        auto phase = parse_phase(item, error);
        if (!phase) {
            return std::nullopt;
        }
        phases.push_back(std::move(*phase));
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return phases;
}

Schedule::Schedule(std::vector<Phase> phases, Clock::time_point now) : phases_(std::move(phases))
{
    enter(0, now);
}

// count_ must be up to date before the call, because it becomes the base from which this phase's
// arrivals are counted. A mail phase sets it first, so base_ has to be taken last.
void Schedule::enter(std::size_t index, Clock::time_point at)
{
    index_ = index;
    entered_ = at;
    if (phase().kind == Phase::Kind::mail) {
        count_ = phase().count;
    }
    base_ = count_;
}

int Schedule::arrived_by(Clock::time_point now) const
{
    const Phase& p = phase();
    if (p.kind != Phase::Kind::arrive || now < entered_) {
        return 0;
    }
    Seconds elapsed = now - entered_;
    if (p.lasts) {
        // Time after the phase's end brings no more mail, however late the call comes.
        elapsed = std::min(elapsed, *p.lasts);
    }
    // With arrive=6, 20 seconds into the phase give floor(20 / 6) = 3 messages.
    const double arrived = std::floor(elapsed / p.every);
    // The cap comes before the cast, since converting a double too large for int is undefined.
    return static_cast<int>(std::min(arrived, static_cast<double>(kMostMessages)));
}

bool Schedule::update(Clock::time_point now)
{
    const std::size_t index_before = index_;
    const int count_before = count_;
    // Walk through every phase that has ended by now, each starting where the one before ended,
    // so that a late call keeps the schedule's own rhythm.
    while (phase().lasts) {
        const auto ends = entered_ + std::chrono::duration_cast<Clock::duration>(*phase().lasts);
        if (now < ends) {
            break;
        }
        // The ended phase's arrivals must be counted before enter makes count_ the new base. In
        // the default schedule the box goes from 3 to 13 here, after 60 s of arrive=6, before the
        // next phase empties it.
        count_ = std::min(base_ + arrived_by(ends), kMostMessages);
        enter((index_ + 1) % phases_.size(), ends);
    }
    if (phase().kind == Phase::Kind::arrive) {
        count_ = std::min(base_ + arrived_by(now), kMostMessages);
    }
    return index_ != index_before || count_ != count_before;
}

void Schedule::next(Clock::time_point now)
{
    // Brings in the messages that are due by now; enter would otherwise start the next phase from
    // an older count.
    update(now);
    enter((index_ + 1) % phases_.size(), now);
}

void Schedule::restart(Clock::time_point now)
{
    update(now);
    // A schedule that does not begin with a mail phase thus restarts with an empty box, whereas
    // running past the last phase carries the count over.
    count_ = 0;
    enter(0, now);
}

std::optional<Clock::time_point> Schedule::next_event() const
{
    std::optional<Clock::time_point> at;
    const Phase& p = phase();
    if (p.lasts) {
        at = entered_ + std::chrono::duration_cast<Clock::duration>(*p.lasts);
    }
    // A full box has no next arrival. Its count stands still, so the time worked out below would
    // end up in the past and keep the caller from sleeping.
    if (p.kind == Phase::Kind::arrive && count_ < kMostMessages) {
        // Counted from the phase's start, so that rounding does not add up: with base_ 3, count_ 5
        // and every 6 s, the third arrival is due at 18 s. This relies on update having set
        // count_.
        const auto arrival =
            entered_ + std::chrono::duration_cast<Clock::duration>(p.every * (count_ - base_ + 1));
        if (!at || arrival < *at) {
            at = arrival;
        }
    }
    // Empty when the phase neither ends by itself nor has mail to come.
    return at;
}

} // namespace demo
