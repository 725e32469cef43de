// The IMAP reply reader and its parsers, unit by unit: responses fed over a socket pair as a
// server would send them (literals, cut lines, a stream that ends early), and the parts of a
// response the check reads (tag and word, capabilities, STATUS counts).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "probe/imap_reply.h"
#include "probe/readline.h"

namespace probe_test {
namespace {

struct Read {
    ImapRead result;
    std::string text;
    bool cut = false;
};

// Everything the reader makes of `stream`, sent by a thread of its own and then closed, up to and
// including the first read that is not a whole line.
std::vector<Read> read_all(const std::string& stream)
{
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::thread sender([&] {
        std::size_t sent = 0;
        while (sent < stream.size()) {
            // The reader may stop before the end of the stream: no SIGPIPE for the rest.
            const ssize_t n = ::send(ends[1], stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    std::vector<Read> reads;
    ImapLine line;
    for (;;) {
        const ImapRead result = read_imap_line(ends[0], line);
        reads.push_back({result, line.text, line.cut});
        if (result != ImapRead::line) {
            break;
        }
    }
    ::close(ends[0]);
    sender.join();
    return reads;
}

Read line(std::string text, bool cut = false)
{
    return {ImapRead::line, std::move(text), cut};
}
const Read kClosed{ImapRead::closed, "", false};

struct Stream {
    const char* name;
    std::string bytes;
    std::vector<Read> want; // the last entry is the read that ended it (its text unchecked)
};

void PrintTo(const Stream& s, std::ostream* os)
{
    *os << s.name;
}

const std::string kLong(9000, 'x');

std::vector<Stream> streams()
{
    return {
        {"lines_with_crlf_and_bare_lf",
         "* OK ready\r\nA1 OK done\n",
         {line("* OK ready"), line("A1 OK done"), kClosed}},
        {"empty_line", "\r\n* OK\r\n", {line(""), line("* OK"), kClosed}},
        // The mailbox name comes as a literal: its bytes are left out, its announcement stays.
        {"literal_in_a_status_response",
         "* STATUS {5}\r\nINBOX (MESSAGES 5 UNSEEN 2)\r\nA3 OK\r\n",
         {line("* STATUS {5} (MESSAGES 5 UNSEEN 2)"), line("A3 OK"), kClosed}},
        // A literal's CR and LF are data: they end no line.
        {"line_ends_inside_a_literal_are_data",
         "* 1 FETCH (BODY[] {7}\r\nab\r\ncd\n)\r\n* OK\r\n",
         {line("* 1 FETCH (BODY[] {7})"), line("* OK"), kClosed}},
        {"non_synchronising_literal",
         "* STATUS {5+}\r\nINBOX (UNSEEN 1)\r\n",
         {line("* STATUS {5+} (UNSEEN 1)"), kClosed}},
        {"two_literals_in_one_response",
         "* LIST () {1}\r\n/ {4}\r\nWork\r\n* OK\r\n",
         {line("* LIST () {1} {4}"), line("* OK"), kClosed}},
        {"empty_literal", "* X {0}\r\n\r\n", {line("* X {0}"), kClosed}},
        {"literal_at_the_limit",
         "* X {65536}\r\n" + std::string(65536, '\n') + " end\r\n",
         {line("* X {65536} end"), kClosed}},
        // A hostile size is neither read nor waited for.
        {"literal_beyond_the_limit",
         "* X {65537}\r\n" + std::string(100, 'z'),
         {{ImapRead::too_large, "* X {65537}"}}},
        {"literal_of_four_gigabytes",
         "* 1 FETCH (BODY[] {4294967295}\r\n",
         {{ImapRead::too_large, "* 1 FETCH (BODY[] {4294967295}"}}},
        {"literal_size_beyond_any_number",
         "* X {99999999999999999999999999}\r\n",
         {{ImapRead::too_large, "* X {99999999999999999999999999}"}}},
        // Braces that announce nothing are text.
        {"braces_without_a_size",
         "* OK {} and {12a}\r\n* OK {3} more\r\n",
         {line("* OK {} and {12a}"), line("* OK {3} more"), kClosed}},
        // However long the size, only the brace before its digits makes it one.
        {"literal_size_with_leading_zeros",
         "* X {" + std::string(40, '0') + "5}\r\nab\ncd end\r\n",
         {line("* X {" + std::string(40, '0') + "5} end"), kClosed}},
        {"long_digits_without_a_brace",
         "* OK " + std::string(40, '7') + "}\r\n* OK\r\n",
         {line("* OK " + std::string(40, '7') + "}"), line("* OK"), kClosed}},
        {"brace_without_its_opening", "* OK 12}\r\n", {line("* OK 12}"), kClosed}},
        // A long line keeps its first 8 KiB and is read to its end: the next starts clean.
        {"overlong_line_is_cut",
         kLong + "\r\nA1 OK\r\n",
         {line(kLong.substr(0, kImapLineLimit), true), line("A1 OK"), kClosed}},
        {"line_of_exactly_the_limit",
         std::string(kImapLineLimit, 'y') + "\r\n",
         {line(std::string(kImapLineLimit, 'y')), kClosed}},
        {"cut_line_still_announces_its_literal",
         kLong + " {3}\r\nab\n rest\r\nA1 OK\r\n",
         {line(kLong.substr(0, kImapLineLimit), true), line("A1 OK"), kClosed}},
        // Beyond the bound of every server's line the reader gives up, however much more comes;
        // the CR of a line of exactly the bound is no byte beyond it.
        {"line_of_exactly_the_server_bound",
         std::string(kServerLineLimit, 'y') + "\r\nA1 OK\r\n",
         {line(std::string(kImapLineLimit, 'y'), true), line("A1 OK"), kClosed}},
        {"line_beyond_the_server_bound",
         std::string(kServerLineLimit + 1, 'y') + "\r\nA1 OK\r\n",
         {{ImapRead::too_long, std::string(kImapLineLimit, 'y'), true}}},
        {"line_beyond_the_server_bound_without_a_cr",
         std::string(kServerLineLimit, 'y') + "z\nA1 OK\r\n",
         {{ImapRead::too_long, std::string(kImapLineLimit, 'y'), true}}},
        {"endless_line",
         std::string(4 * kServerLineLimit, 'y'),
         {{ImapRead::too_long, std::string(kImapLineLimit, 'y'), true}}},
        // The literals' bytes do not count towards it: they are bounded on their own.
        {"literals_beside_a_long_text",
         "* X " + std::string(kServerLineLimit - 20, 'y') + " {65536}\r\n" + std::string(65536, 'z') +
             " end\r\n",
         {line("* X " + std::string(kImapLineLimit - 4, 'y'), true), kClosed}},
        {"stream_ends_inside_a_line", "* OK ready\r\n* STAT", {line("* OK ready"), kClosed}},
        {"stream_ends_inside_a_literal", "* STATUS {50}\r\nINBOX", {kClosed}},
        {"nothing_at_all", "", {kClosed}},
    };
}

class ImapReader : public ::testing::TestWithParam<Stream> {};

TEST_P(ImapReader, ReadsResponsesWithTheirLiteralsSkipped)
{
    const Stream& s = GetParam();
    const std::vector<Read> got = read_all(s.bytes);
    ASSERT_EQ(got.size(), s.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].result, s.want[i].result);
        if (s.want[i].result != ImapRead::closed) {
            EXPECT_EQ(got[i].text, s.want[i].text);
            EXPECT_EQ(got[i].cut, s.want[i].cut);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, ImapReader, ::testing::ValuesIn(streams()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImapResponse, TellsTheTagAndTheWord)
{
    struct Case {
        std::string text;
        ImapResponse::Kind kind;
        std::string tag;
        std::string word;
    };
    const Case cases[] = {
        {"* OK [CAPABILITY IMAP4rev1] ready", ImapResponse::Kind::untagged, "", "OK"},
        {"* preauth hello", ImapResponse::Kind::untagged, "", "PREAUTH"},
        {"* 5 EXISTS", ImapResponse::Kind::untagged, "", "5"},
        {"+ ", ImapResponse::Kind::continuation, "", ""},
        {"+", ImapResponse::Kind::continuation, "", ""},
        {"A12 no [AUTHENTICATIONFAILED] wrong", ImapResponse::Kind::tagged, "A12", "NO"},
        {"A1", ImapResponse::Kind::tagged, "A1", ""},
        {"", ImapResponse::Kind::tagged, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ImapResponse r = parse_imap_response(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.word, c.word);
    }
}

TEST(ImapCapabilities, AreReadFromTheResponseOrTheCode)
{
    struct Case {
        std::string text;
        const char* capability;
        bool listed; // the text lists capabilities at all
        bool has;
    };
    const std::string dovecot = "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ "
                                "STARTTLS AUTH=PLAIN] Dovecot (Debian) ready.";
    const Case cases[] = {
        {dovecot, "AUTH=PLAIN", true, true},
        {dovecot, "sasl-ir", true, true},
        {dovecot, "LOGINDISABLED", true, false},
        {dovecot, "AUTH=PLAI", true, false},
        {"* CAPABILITY IMAP4rev2 LOGINDISABLED STARTTLS", "LOGINDISABLED", true, true},
        {"* capability imap4rev1 auth=plain", "AUTH=PLAIN", true, true},
        {"A1 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Logged in", "AUTH=PLAIN", true, true},
        {"* PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] hi", "LITERAL+", true, true},
        // Only the code right after the status word, and only its own words.
        {"* OK [ALERT] [CAPABILITY AUTH=PLAIN]", "AUTH=PLAIN", false, false},
        {"* OK [CAPABILITY IMAP4rev1] AUTH=PLAIN", "AUTH=PLAIN", true, false},
        {"* OK ready AUTH=PLAIN", "AUTH=PLAIN", false, false},
        {"* BYE [CAPABILITY AUTH=PLAIN]", "AUTH=PLAIN", false, false},
        {"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN", "AUTH=PLAIN", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.capability);
        EXPECT_EQ(lists_capabilities(c.text), c.listed);
        EXPECT_EQ(has_capability(c.text, c.capability), c.has);
    }
}

TEST(ImapReader, KeepsTheLiteralsBytesForTheNameTheyMayHold)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string stream = "* STATUS {5}\r\nIN\r\nX (UNSEEN 2) {3+}\r\nabc\r\n* OK\r\n";
    ASSERT_EQ(::write(ends[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ::close(ends[1]);
    ImapLine line;
    ASSERT_EQ(read_imap_line(ends[0], line), ImapRead::line);
    EXPECT_EQ(line.text, "* STATUS {5} (UNSEEN 2) {3+}");
    EXPECT_EQ(line.literals, (std::vector<std::string>{"IN\r\nX", "abc"}));
    // Each response has its own.
    ASSERT_EQ(read_imap_line(ends[0], line), ImapRead::line);
    EXPECT_EQ(line.text, "* OK");
    EXPECT_TRUE(line.literals.empty());
    ::close(ends[0]);
}

TEST(ImapStatus, ReadsTheCountsOrNothing)
{
    struct Case {
        std::string text;
        bool valid;
        int messages; // -1: not stated
        int unseen;
        const char* mailbox = "INBOX"; // null: unknown
        std::vector<std::string> literals{};
        bool repeated = false;
    };
    const Case cases[] = {
        {"* STATUS INBOX (MESSAGES 5 UNSEEN 2)", true, 5, 2},
        {"* status inbox (unseen 0 messages 3412)", true, 3412, 0, "inbox"},
        {"* STATUS \"Inbox/Work\" (MESSAGES 1 UNSEEN 1)", true, 1, 1, "Inbox/Work"},
        {"* STATUS \"a \\\"b\\\" (c\" (UNSEEN 7)", true, -1, 7, "a \"b\" (c"},
        {"* STATUS \"back\\\\slash\" (UNSEEN 7)", true, -1, 7, "back\\slash"},
        {"* STATUS {5} (MESSAGES 5 UNSEEN 2)", true, 5, 2, nullptr},
        {"* STATUS {5} (MESSAGES 5 UNSEEN 2)", true, 5, 2, "Lists", {"Lists"}},
        {"* STATUS Lists/Debian (UNSEEN 2)", true, -1, 2, "Lists/Debian"},
        {"* STATUS INBOX (MESSAGES 5)", true, 5, -1},
        {"* STATUS INBOX ()", true, -1, -1},
        {"* STATUS INBOX (HIGHESTMODSEQ 18446744073709551615 UNSEEN 4)", true, -1, 4},
        {"* STATUS INBOX (UNSEEN 2147483647)", true, -1, 2147483647},
        // Of two values for one item, neither is the answer.
        {"* STATUS INBOX (UNSEEN 2 UNSEEN 9)", false, -1, -1, "INBOX", {}, true},
        {"* STATUS INBOX (UNSEEN 2 MESSAGES 9 unseen 2)", false, -1, -1, "INBOX", {}, true},
        {"* STATUS INBOX (UIDNEXT 4 UNSEEN 2 UIDNEXT 5)", false, -1, -1, "INBOX", {}, true},
        // Absurd or cut counts make the response unusable.
        {"* STATUS INBOX (UNSEEN 2147483648)", false, -1, -1},
        {"* STATUS INBOX (UNSEEN 99999999999999999999)", false, -1, -1},
        {"* STATUS INBOX (UNSEEN -1)", false, -1, -1},
        {"* STATUS INBOX (UNSEEN 2x)", false, -1, -1},
        {"* STATUS INBOX (UNSEEN )", false, -1, -1},
        {"* STATUS INBOX (UNSEEN", false, -1, -1},
        {"* STATUS INBOX (MESSAGES 5 UNSEEN 2", false, -1, -1},
        {"* STATUS INBOX", false, -1, -1},
        {"* STATUS \"INBOX (UNSEEN 2)", false, -1, -1},
        {"* OK (UNSEEN 2)", false, -1, -1},
        {"A3 STATUS INBOX (UNSEEN 2)", false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StatusCounts counts = parse_status(c.text, c.literals);
        EXPECT_EQ(counts.valid, c.valid);
        EXPECT_EQ(counts.repeated, c.repeated);
        if (c.valid) {
            EXPECT_EQ(counts.messages.value_or(-1), c.messages);
            EXPECT_EQ(counts.unseen.value_or(-1), c.unseen);
            EXPECT_EQ(counts.mailbox.value_or("(unknown)"), c.mailbox != nullptr ? c.mailbox : "(unknown)");
        }
    }
}

TEST(ImapStatus, NamesTheMailboxAsImapComparesIt)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"INBOX", "INBOX", true},
        {"INBOX", "inbox", true},
        {"Inbox", "iNbOx", true},
        {"Work", "Work", true},
        // Only INBOX itself is the same name in any case.
        {"Work", "work", false},
        {"INBOX/Work", "inbox/Work", false},
        {"INBOX.Lists", "INBOX.lists", false},
        {"INBOX", "INBOX ", false},
        {"INBOX", "INBOXES", false},
        {"&AMQ-rger", "&AMQ-rger", true},
        {"&AMQ-rger", "&AOQ-rger", false},
        {"", "", true},
        {"", "INBOX", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(same_mailbox(c.a, c.b), c.same);
        EXPECT_EQ(same_mailbox(c.b, c.a), c.same);
    }
}

} // namespace
} // namespace probe_test
