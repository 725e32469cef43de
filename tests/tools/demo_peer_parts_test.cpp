// The demo peer's schedule and POP3 answers, on a clock of the test's own: no real waiting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pop3_session.h"
#include "schedule.h"

namespace demo {
namespace {

// Each schedule test turns a text into a Schedule, moves it on with made-up moments from at(), and
// checks the phase index and the message count that result. A Schedule keeps its state between
// calls, so the moments within a test never go backwards. kStart is both the origin of at() and
// the start handed to the Schedule, which makes the expected numbers plain seconds since the
// start. The session tests use no clock: they hand command lines to a Session together with the
// message count of that moment and compare its replies.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

// The cast is explicit because chrono does not turn fractional seconds into whole clock ticks by
// itself; at(7.2) is 7.2 s after kStart, cut to a tick.
Clock::time_point at(double seconds)
{
    return kStart + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

Schedule schedule_of(const std::string& text)
{
    std::string error;
    auto phases = parse_schedule(text, error);
    EXPECT_TRUE(phases) << error;
    // A text that fails to parse has already failed the test above; one default phase stands in so
    // that the test can run on instead of reading an empty optional.
    return Schedule(phases.value_or(std::vector<Phase>{Phase{}}), kStart);
}

struct Moment {
    double seconds;
    std::size_t phase;
    int count;
};

TEST(DemoPeerSchedule, TimedPhasesEndByThemselvesAndMailArrivesInsideItsPhaseOnly)
{
    // mail=3 holds until 10 s, the arrive phase runs from 10 to 15 s with mail at 12 and 14, and
    // silent has no end.
    Schedule s = schedule_of("mail=3:10,arrive=2:5,silent");
    const Moment moments[] = {
        {0, 0, 3},   {9.9, 0, 3}, {10, 1, 3}, {11.9, 1, 3},
        {12, 1, 4},  {14, 1, 5},  {15, 2, 5}, // the arrival due at 16 falls after the phase
        {500, 2, 5},                          // a phase without a duration stays
    };
    for (const Moment& m : moments) {
        s.update(at(m.seconds));
        EXPECT_EQ(s.index(), m.phase) << "at " << m.seconds << " s";
        EXPECT_EQ(s.count(), m.count) << "at " << m.seconds << " s";
    }
    // The last phase has no duration, so only next() leaves it; back in mail=3 the count drops
    // from 5 to 3.
    s.next(at(501));
    EXPECT_EQ(s.index(), 0u) << "after the last phase the schedule starts again";
    EXPECT_EQ(s.count(), 3);
}

TEST(DemoPeerSchedule, ALateLookKeepsTheScheduleRhythm)
{
    // One round lasts 5 s: mail=1 for 1, mail arriving every 0.5 for 2, empty for 1, refuse for 1.
    Schedule s = schedule_of("mail=1:1,arrive=0.5:2,empty:1,refuse:1");
    // The second round starts at 5 s: mail=1 sets the count until 6 s, then arrive runs until 8 s
    // and has added two by 7.2 s. Phases are timed from their due moments, not from this late
    // look.
    EXPECT_TRUE(s.update(at(7.2))); // first look after almost one and a half rounds
    EXPECT_EQ(s.index(), 1u);
    EXPECT_EQ(s.phase().kind, Phase::Kind::arrive);
    EXPECT_EQ(s.count(), 3) << "the second round's arrive phase began at 6 s: arrivals at 6.5 and 7";
    // The next arrival is due only at 7.5 s.
    EXPECT_FALSE(s.update(at(7.3))) << "nothing has changed since";
}

TEST(DemoPeerSchedule, TellsWhenItNextHasSomethingToDo)
{
    Schedule s = schedule_of("mail=3:10,arrive=2:5,silent");
    const struct {
        double now;
        // The nearer of the next arrival and the end of the phase counts: at 14 s an arrival would
        // be due at 16, but the phase ends at 15. The endless silent phase has nothing to wait
        // for.
        std::optional<double> next;
    } cases[] = {{0, 10}, {10, 12}, {12, 14}, {14, 15}, {15, std::nullopt}};
    for (const auto& c : cases) {
        s.update(at(c.now));
        const auto next = s.next_event();
        ASSERT_EQ(next.has_value(), c.next.has_value()) << "at " << c.now << " s";
        if (next) {
            // The tolerance absorbs the rounding between clock ticks and fractional seconds.
            EXPECT_NEAR(Seconds(*next - kStart).count(), *c.next, 1e-6) << "at " << c.now << " s";
        }
    }
}

TEST(DemoPeerSchedule, NextAndRestartTakeEffectAtOnceAndCarryTheCount)
{
    Schedule s = schedule_of("arrive=1,silent,refuse,mail=9");
    // The box starts empty and this arrive phase has no end, so mail at 1, 2 and 3 s makes three.
    s.update(at(3.5));
    EXPECT_EQ(s.count(), 3);
    s.next(at(3.5));
    EXPECT_EQ(s.phase().kind, Phase::Kind::silent);
    EXPECT_EQ(s.count(), 3) << "silence keeps what the box holds";
    // Two steps at the same moment pass through refuse into mail=9, which sets the count whatever
    // was carried so far.
    s.next(at(4));
    s.next(at(4));
    EXPECT_EQ(s.count(), 9);
    s.restart(at(5));
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(s.count(), 0) << "a restart begins with an empty box, as at the start";
    s.update(at(6));
    EXPECT_EQ(s.count(), 1) << "arrivals count from the restart";
}

TEST(DemoPeerSchedule, ReadsEveryKindOfPhase)
{
    std::string error;
    // Blanks around the phases are accepted, and "empty" is read as a mail phase with a count of
    // 0.
    const auto phases = parse_schedule(" mail=7:2.5 , empty,arrive=0.25:60,silent:1,refuse ", error);
    ASSERT_TRUE(phases) << error;
    // The loop below indexes expected by the number of parsed phases, so a wrong number has to
    // stop the test here.
    ASSERT_EQ(phases->size(), 5u);
    const struct {
        Phase::Kind kind;
        int count;
        double every;
        std::optional<double> lasts;
        // The phase's own text, without its duration and surrounding blanks.
        const char* text;
    } expected[] = {
        {Phase::Kind::mail, 7, 0, 2.5, "mail=7"},
        {Phase::Kind::mail, 0, 0, std::nullopt, "empty"},
        {Phase::Kind::arrive, 0, 0.25, 60, "arrive=0.25"},
        {Phase::Kind::silent, 0, 0, 1, "silent"},
        {Phase::Kind::refuse, 0, 0, std::nullopt, "refuse"},
    };
    for (std::size_t i = 0; i < phases->size(); ++i) {
        const Phase& p = (*phases)[i];
        EXPECT_EQ(p.kind, expected[i].kind) << i;
        EXPECT_EQ(p.count, expected[i].count) << i;
        EXPECT_DOUBLE_EQ(p.every.count(), expected[i].every) << i;
        ASSERT_EQ(p.lasts.has_value(), expected[i].lasts.has_value()) << i;
        if (p.lasts) {
            EXPECT_DOUBLE_EQ(p.lasts->count(), *expected[i].lasts) << i;
        }
        EXPECT_EQ(p.text, expected[i].text) << i;
    }
}

TEST(DemoPeerSession, AnswersLikeASimpleServer)
{
    // One session serves all the steps, since each reply depends on the login state the earlier
    // lines left. Sizes are 400 octets a message, so 2 give 800 and 5 give 2000.
    Session session;
    const struct {
        const char* line;
        int messages;
        const char* reply;
        bool close;
    } exchange[] = {
        {"STAT", 2, "-ERR not known before login\r\n", false},
        {"pass too-early", 2, "-ERR USER first\r\n", false},
        {"user alice", 2, "+OK alice is welcome here, any password will do\r\n", false},
        {"pass whatever", 2, "+OK alice has 2 messages (800 octets)\r\n", false},
        {"stat", 5, "+OK 5 2000\r\n", false},
        {"RETR 1", 5, "-ERR this demo keeps no mail to list, read or delete\r\n", false},
        {"NOOP", 5, "+OK\r\n", false},
        {"quit", 5, "+OK bye\r\n", true},
    };
    for (const auto& step : exchange) {
        const Session::Reply reply = session.answer(step.line, step.messages);
        EXPECT_EQ(reply.text, step.reply) << step.line;
        EXPECT_EQ(reply.close, step.close) << step.line;
    }
}

TEST(DemoPeerSession, KeepsControlBytesOfTheUserNameOutOfRepliesAndTheLog)
{
    Session session;
    // ESC and DEL each become one '?', while the printable "[2J" between them stays.
    session.answer("USER a\x1b[2Jb\x7f", 0);
    EXPECT_EQ(session.user(), "a?[2Jb?");
    EXPECT_EQ(session.answer("PASS x", 1).text, "+OK a?[2Jb? has 1 message (400 octets)\r\n");
}

} // namespace
} // namespace demo
