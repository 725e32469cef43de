// The watcher's count on its session (ImapSession::unseen) over a socket pair: which command goes
// out, how the replies of servers with and without ESEARCH are read, and that a SEARCH response
// of tens of thousands of numbers is counted as it passes, with only the start of its line kept.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/account_record.h"
#include "probe/imap_session.h"

namespace {

using Kind = CheckOutcome::Kind;

struct Counted {
    CheckOutcome outcome;
    std::string sent;                // what the session sent
    std::vector<std::string> others; // the responses handed on
    std::size_t other_capacity = 0;  // the kept line's room when the last of them was handed on
};

// The session with `capability` listed asks for the count; the server answers `reply` and
// closes.
Counted count_with(const std::string& capability, const std::string& reply)
{
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The capabilities as a server states them, ahead of the count's reply.
    const std::string bytes = "* CAPABILITY IMAP4rev1 IDLE " + capability + "\r\nA1 OK done\r\n" + reply;
    std::thread server([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = ::write(ends[1], bytes.data() + at, bytes.size() - at);
            if (sent <= 0) {
                break;
            }
            at += static_cast<std::size_t>(sent);
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    CheckTarget target;
    ImapSession session(ends[0], target);
    session.command("CAPABILITY");
    EXPECT_EQ(session.await(false), ImapSession::Got::tagged);
    Counted c;
    c.outcome = session.unseen([&](const std::string& text) {
        c.others.push_back(text);
        c.other_capacity = text.capacity();
    });
    server.join();
    ::shutdown(ends[0], SHUT_WR);
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[1], buffer, sizeof buffer)) > 0;) {
        c.sent.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return c;
}

struct Reply {
    const char* name;
    const char* capability;
    std::string reply;
    Kind kind;
    int count;
};

void PrintTo(const Reply& r, std::ostream* os)
{
    *os << r.name;
}

class SearchReply : public ::testing::TestWithParam<Reply> {};

TEST_P(SearchReply, IsReadAsTheCountOrNone)
{
    const Reply& r = GetParam();
    const Counted c = count_with(r.capability, r.reply);
    EXPECT_EQ(c.outcome.kind, r.kind) << c.outcome.line;
    if (r.kind == Kind::counted) {
        EXPECT_EQ(c.outcome.count, r.count);
    }
    const bool esearch = std::string(r.capability) == "ESEARCH";
    EXPECT_EQ(c.sent, esearch ? "A1 CAPABILITY\r\nA2 SEARCH RETURN (COUNT) UNSEEN\r\n"
                              : "A1 CAPABILITY\r\nA2 SEARCH UNSEEN\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Probe, SearchReply,
    ::testing::Values(
        Reply{"esearch_count", "ESEARCH", "* ESEARCH (TAG \"A2\") COUNT 5\r\nA2 OK done\r\n", Kind::counted,
              5},
        Reply{"esearch_without_tag", "ESEARCH", "* ESEARCH COUNT 12\r\nA2 OK done\r\n", Kind::counted, 12},
        Reply{"esearch_uid", "ESEARCH", "* ESEARCH (TAG \"A2\") UID COUNT 7\r\nA2 OK done\r\n", Kind::counted,
              7},
        Reply{"esearch_lower_case", "ESEARCH", "* esearch (tag \"A2\") count 3\r\nA2 OK done\r\n",
              Kind::counted, 3},
        Reply{"esearch_nothing_matched", "ESEARCH", "* ESEARCH (TAG \"A2\")\r\nA2 OK done\r\n", Kind::counted,
              0},
        Reply{"esearch_count_not_a_number", "ESEARCH", "* ESEARCH (TAG \"A2\") COUNT x\r\nA2 OK done\r\n",
              Kind::no_count, 0},
        Reply{"esearch_count_beyond_int", "ESEARCH",
              "* ESEARCH (TAG \"A2\") COUNT 4294967296\r\nA2 OK done\r\n", Kind::no_count, 0},
        Reply{"search_numbers", "", "* SEARCH 2 3 5 8\r\nA2 OK done\r\n", Kind::counted, 4},
        Reply{"search_none", "", "* SEARCH\r\nA2 OK done\r\n", Kind::counted, 0},
        Reply{"search_in_two_responses", "", "* SEARCH 1 2\r\n* SEARCH 3\r\nA2 OK done\r\n", Kind::counted,
              3},
        Reply{"search_with_changes_between", "", "* 4 EXISTS\r\n* SEARCH 4\r\n* 1 RECENT\r\nA2 OK done\r\n",
              Kind::counted, 1},
        Reply{"search_word_longer", "", "* SEARCHED 1 2\r\nA2 OK done\r\n", Kind::no_count, 0},
        Reply{"no_response_at_all", "", "A2 OK done\r\n", Kind::no_count, 0},
        Reply{"refused", "", "A2 NO [CANNOT] not here\r\n", Kind::no_count, 0},
        Reply{"bad", "ESEARCH", "A2 BAD what\r\n", Kind::no_count, 0},
        Reply{"bye", "", "* BYE going\r\n", Kind::read_failed, 0},
        Reply{"closed_midway", "", "* SEARCH 1 2", Kind::read_failed, 0},
        Reply{"another_tag", "", "A9 OK done\r\n", Kind::read_failed, 0},
        Reply{"literal_skipped", "", "* 1 FETCH (BODY[] {5}\r\nA2 OK)\r\n* SEARCH 1\r\nA2 OK done\r\n",
              Kind::counted, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PushSearch, OtherResponsesAreHandedOnAndTheCountsAreNot)
{
    const Counted c = count_with("", "* 4 EXISTS\r\n* SEARCH 4\r\n* 1 RECENT\r\nA2 OK done\r\n");
    EXPECT_EQ(c.others, (std::vector<std::string>{"* 4 EXISTS", "* 1 RECENT"}));
}

TEST(PushSearch, FiftyThousandNumbersAreCountedAsTheyPassWithOnlyTheLinesStartKept)
{
    std::string reply = "* SEARCH";
    for (int n = 1; n <= 50000; ++n) {
        reply += " " + std::to_string(n * 3);
    }
    // A response after it, read into the same kept line: its room shows what the long one took.
    reply += "\r\n* OK between\r\nA2 OK done\r\n";
    ASSERT_GT(reply.size(), 300000u);
    const Counted c = count_with("", reply);
    ASSERT_EQ(c.outcome.kind, Kind::counted) << c.outcome.line;
    EXPECT_EQ(c.outcome.count, 50000);
    ASSERT_EQ(c.others, (std::vector<std::string>{"* OK between"}));
    EXPECT_LE(c.other_capacity, 4 * kImapLineLimit) << "the long line was kept whole";
}

} // namespace
