// Many checks in a row in virtual time, mixing every result, every hang and every way a check
// starts; afterwards the process holds no more descriptors and threads than before.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

using pop3::answer_every_line;
using pop3::close_connection;
using pop3::expect_line;
using pop3::send_line;
using pop3::send_slowly;
using pop3::stay_silent;

#ifdef YOTRA_SANITIZED
// Under a sanitizer every check costs several times as much (thread starts above all); the
// full count would take minutes there.
constexpr int kChecks = 2000;
#else
constexpr int kChecks = 10000;
#endif
// Checks against one peer; then the peer is stopped and the process must be back to rest.
constexpr int kBatch = 250;

// A check's server side and what the window shows after it.
struct Kind {
    const char* name;
    pop3::Script script;
    const char* shown;
    bool hangs;
    int weight;
};

// Short lines: every byte is a read on both sides, and there are many checks.
pop3::Script logs_in_and_says(const std::string& count_line)
{
    return {send_line("+OK"), expect_line(), send_line("+OK"), expect_line(), send_line(count_line)};
}

std::vector<Kind> kinds()
{
    const char* const kTimeOut = "\"time\" / \"out\" picture 102";
    const char* const kNetDown = "\"Net\" / \"down\" picture 102";
    return {
        {"no_mail", logs_in_and_says("+OK has 0"), "\"no\" / \"mail\" picture 101", false, 6},
        {"one_mail", logs_in_and_says("+OK has 1"), "\"one\" / \"mail\" picture 100", false, 6},
        {"mails", logs_in_and_says("+OK has 42"), "\"42\" / \"mails\" picture 100", false, 6},
        {"no_count", logs_in_and_says("+OK hi"), "\"server\" / \"refused\" picture 103", false, 3},
        {"closed_at_once", {close_connection()}, kNetDown, false, 3},
        {"closed_after_greeting", {send_line("+OK"), expect_line(), close_connection()}, kNetDown, false, 3},
        {"silent", {stay_silent()}, kTimeOut, true, 2},
        // Part of a line, byte by byte, and never its end.
        {"trickling", {send_slowly("+OK " + std::string(60, 'x'), 1ms), stay_silent()}, kTimeOut, true, 1},
        {"refusing_user", {send_line("+OK"), answer_every_line("-ERR")}, kTimeOut, true, 1},
        {"refusing_password",
         {send_line("+OK"), expect_line(), send_line("+OK"), answer_every_line("-ERR")},
         kTimeOut,
         true,
         1},
        // Held until a double click has found it running; it ends within the click's wait.
        {"held_then_clicked", pop3::held(answers(5)), "\" 5\" / \"mails\" picture 100", false, 0},
    };
}

enum class Start { click, periodic, after_click_wait };

struct Check {
    std::size_t kind;
    Start start;
    bool clicked_while_hung; // a double click finds a hung check still running after its wait
};

class Soak : public ProgramTest {
  protected:
    // Starts the check (unless the click on the one before already did) and sees it through
    // to its result.
    void run(const Kind& kind, const Check& check, pop3::Peer& peer, int connection)
    {
        const Start start = check.start;
        if (start == Start::click) {
            desktop.double_click();
            ASSERT_TRUE(desktop.wait_idle());
        } else if (start == Start::periodic) {
            ASSERT_TRUE(ticks_until_count(31));
        }
        ASSERT_TRUE(peer.wait_for_connections(connection + 1)) << kind.name;
        if (kind.hangs) {
            if (check.clicked_while_hung) {
                const TID hung = t_id;
                desktop.double_click();
                ASSERT_TRUE(desktop.wait_idle());
                ASSERT_TRUE(desktop.advance(2000));
                ASSERT_EQ(t_id, hung) << kind.name;
            }
            ASSERT_TRUE(ticks(15 - count)) << kind.name;
            EXPECT_TRUE(peer.wait_for_client_close(connection)) << kind.name;
        } else {
            ASSERT_TRUE(eventually([] { return nolp_on == 0; })) << kind.name;
        }
        EXPECT_EQ(shown(), kind.shown) << kind.name;
    }

    // A held check, then a double click that finds it running: the check ends during the
    // click's wait, and the next check starts at the end of the wait.
    void run_and_click(const Kind& held, pop3::Peer& peer, int connection)
    {
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        const TID held_check = t_id;
        ASSERT_TRUE(peer.wait_for_connections(connection + 1));
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        ASSERT_EQ(t_id, held_check);
        peer.release();
        ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
        EXPECT_EQ(shown(), held.shown);
        ASSERT_TRUE(desktop.advance(2000));
        EXPECT_NE(t_id, held_check);
    }

    // Back to rest: no probe or peer thread left, no descriptor more than at rest.
    void expect_at_rest(int descriptors)
    {
        ASSERT_EQ(nolp_on, 0);
        EXPECT_TRUE(probes_ended());
        EXPECT_TRUE(descriptors_back_to(descriptors));
    }
};

TEST_F(Soak, ThousandsOfChecksLeaveNoDescriptorOrThreadBehind)
{
    const std::vector<Kind> all = kinds();
    std::vector<int> weights;
    for (const Kind& k : all) {
        weights.push_back(k.weight);
    }
    std::mt19937 random(20240607);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    const std::size_t held = all.size() - 1;

    // The plan: which check, how it starts.
    std::vector<Check> plan;
    while (plan.size() < kChecks) {
        if (random() % 400 == 0 && plan.size() + 2 <= kChecks) {
            plan.push_back({held, Start::click, false});
            plan.push_back({pick(random), Start::after_click_wait, false});
            continue;
        }
        const Start start = random() % 5 == 0 ? Start::periodic : Start::click;
        plan.push_back({pick(random), start, random() % 4 == 0});
    }

    const pop3::FullBacklogListener full;
    ASSERT_TRUE(full.full()) << "could not fill the listener's backlog";
    const sockaddr_in refusing = pop3::refusing_address();
    const int descriptors_before = open_descriptors();

    auto first = std::make_unique<pop3::Peer>(answers(0));
    write_account(first->port(), kUser, kPass);
    start_shown({"-t=31"});
    ASSERT_EQ(shown(), "\"no\" / \"mail\" picture 101");
    first.reset();
    ASSERT_TRUE(probes_ended());
    const int descriptors_at_rest = open_descriptors();
    EXPECT_EQ(descriptors_at_rest, descriptors_before);

    int done = 0;
    std::vector<int> seen(all.size());
    while (done < kChecks) {
        const int end = std::min(done + kBatch, kChecks);
        std::vector<pop3::Script> scripts;
        for (int i = done; i < end; ++i) {
            scripts.push_back(all[plan[i].kind].script);
        }
        {
            pop3::Peer peer(scripts);
            point_account_at(peer.address());
            for (int i = done; i < end; ++i) {
                SCOPED_TRACE(i);
                const Kind& kind = all[plan[i].kind];
                if (plan[i].kind == held) {
                    run_and_click(kind, peer, i - done);
                } else {
                    run(kind, plan[i], peer, i - done);
                }
                ++seen[plan[i].kind];
                if (HasFailure()) {
                    return;
                }
            }
            EXPECT_EQ(peer.connections(), end - done);
        }
        expect_at_rest(descriptors_at_rest);
        done = end;

        // Between peers: a server that refuses the connection, and one that never accepts it.
        point_account_at(refusing);
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
        EXPECT_EQ(shown(), "\"Net\" / \"down\" picture 102");
        point_account_at(full.address());
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_idle());
        ASSERT_TRUE(ticks(15));
        EXPECT_EQ(shown(), "\"time\" / \"out\" picture 102");
        expect_at_rest(descriptors_at_rest);
        if (HasFailure()) {
            return;
        }
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
        EXPECT_GT(seen[k], 0) << all[k].name << " never came";
    }

    // The last check meets a server that greets with an error: the program ends, and shows why
    // (at close, and after the repaint that the check asked for, whichever comes first).
    {
        pop3::Peer peer(pop3::Script{send_line("-ERR go away")});
        point_account_at(peer.address());
        desktop.double_click();
        ASSERT_TRUE(desktop.wait_box(0));
        while (!ended() && eventually([&] { return desktop.top_box() || ended(); })) {
            desktop.press_ok();
        }
        EXPECT_EQ(wait_exit(), 0);
        for (const headless::BoxRecord& box : desktop.boxes()) {
            EXPECT_EQ(box.text, "Kein +OK vom Server, sondern:\n-ERR go away");
        }
    }
    EXPECT_TRUE(probes_ended());
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }));
}

} // namespace
