// The connection file is read again at every check of an account that started with one: an edit
// counts at the next check, and a file that is gone or that the start would refuse gives that
// refusal as the status and -v message, with nothing sent. An account that started without one
// stays the old conversation: yotra33.ini and that choice are read once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/account_record.h"
#include "core/globals.h"
#include "core/status.h"
#include "program_fixture.h"

namespace {

using pop3::close_connection;
using pop3::expect_line;
using pop3::send_line;

const std::string kImapFile = "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\npush = no\n";

// An IMAP server that takes the login and tells `unseen` unread in whatever mailbox it is asked for.
pop3::Script imap_answers(const std::string& mailbox, int unseen)
{
    return {send_line("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready"),
            expect_line(),
            send_line("A1 OK Logged in"),
            expect_line(),
            send_line("* STATUS " + mailbox + " (MESSAGES 9 UNSEEN " + std::to_string(unseen) + ")"),
            send_line("A2 OK"),
            expect_line(),
            send_line("A3 OK bye"),
            close_connection()};
}

// Today's POP3: the login, the count in the reply to PASS, and QUIT answered.
pop3::Script pop3_answers(int mails)
{
    return {send_line("+OK POP3 ready"),
            expect_line(),
            send_line("+OK"),
            expect_line(),
            send_line("+OK alice has " + std::to_string(mails) + " messages"),
            expect_line(),
            send_line("+OK bye"),
            close_connection()};
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

class ConnectionReread : public ProgramTest {
  protected:
    // The first check on the file as the program started with it, then `edit`, then a check
    // asked for with a double click; false when that one did not end.
    ::testing::AssertionResult check_after(const std::function<void()>& edit)
    {
        if (!eventually([] { return nolp_on == 0; })) {
            return ::testing::AssertionFailure() << "the first check did not end";
        }
        edit();
        const TID before = t_id;
        desktop.double_click();
        // t_id is the window thread's: read only once that thread has handled the click.
        if (!desktop.wait_idle()) {
            return ::testing::AssertionFailure() << "the window did not handle the double click";
        }
        const TID after = t_id;
        if (after == before || !eventually([] { return nolp_on == 0; })) {
            return ::testing::AssertionFailure()
                   << "the second check did not end: " << shown() << ", nolp_on " << nolp_on;
        }
        return ::testing::AssertionSuccess();
    }

    std::filesystem::path conf() const { return folder / "yotra-connection.conf"; }
};

// What the edit asks for is what the next check does.
TEST_F(ConnectionReread, AnEditCountsAtTheNextCheck)
{
    pop3::Peer peer({imap_answers("INBOX", 2), imap_answers("Work", 5)});
    write_account(peer.port(), kUser, kPass);
    write_file(conf(), kImapFile);
    start_shown({"-v"});
    ASSERT_EQ(shown(), "\" 2\" / \"mails\" picture 100");
    ASSERT_NE(peer.received(0).find("A2 STATUS INBOX "), std::string::npos);

    ASSERT_TRUE(check_after([&] { write_file(conf(), kImapFile + "mailbox = Work\n"); }));
    ASSERT_TRUE(peer.wait_for_end(1));
    EXPECT_NE(peer.received(1).find("A2 STATUS Work "), std::string::npos) << peer.received(1).substr(0, 12);
    EXPECT_EQ(shown(), "\" 5\" / \"mails\" picture 100");
    // The watcher takes its account from here; the start's stays as it was.
    EXPECT_EQ(latest_account().mailbox, "Work");
    EXPECT_EQ(account_record.mailbox, "INBOX");
}

struct Refusal {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> edit;
    std::string message; // the -v message begins with it
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

const std::string kWritable =
    "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
    "yotra-connection.conf";

std::vector<Refusal> refusals()
{
    return {
        {"made_group_writable",
         [](const std::filesystem::path& f) { ::chmod((f / "yotra-connection.conf").c_str(), 0664); },
         kWritable},
        {"made_writable_by_all",
         [](const std::filesystem::path& f) { ::chmod((f / "yotra-connection.conf").c_str(), 0606); },
         kWritable},
        {"deleted",
         [](const std::filesystem::path& f) { std::filesystem::remove(f / "yotra-connection.conf"); },
         "yotra-connection.conf is gone since yotra started, and it says how the password goes: nothing is "
         "sent without it; write it anew with yotra-account."},
        {"rewritten_for_another_user",
         [](const std::filesystem::path& f) {
             write_file(f / "yotra-connection.conf", "user = bob\nhost = 127.0.0.1\nsecurity = none\n");
         },
         "yotra-connection.conf was written for the user \"bob\", not for the account in yotra33.ini: write "
         "it "
         "anew with yotra-account, or remove it."},
        {"broken",
         [](const std::filesystem::path& f) { write_file(f / "yotra-connection.conf", "user alice\n"); },
         "yotra-connection.conf, line 1: expected \"name = value\""},
        {"folder_made_group_writable", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0775); },
         "Other users may write in the folder "},
    };
}

class RefusedAtACheck : public ConnectionReread, public ::testing::WithParamInterface<Refusal> {};

// As at the start: no check, the classic one least of all, which would send the password in the
// clear. Here the program goes on, and the next check reads the file again.
TEST_P(RefusedAtACheck, ShowsTheRefusalAndSendsNothing)
{
    const Refusal& r = GetParam();
    pop3::Peer peer(pop3_answers(2));
    write_account(peer.port(), kUser, kPass);
    write_file(conf(), "user = alice\nhost = 127.0.0.1\nsecurity = none\n");
    start_shown({"-v"});
    ASSERT_EQ(shown(), "\" 2\" / \"mails\" picture 100");
    ASSERT_TRUE(peer.wait_for_end(0));

    ASSERT_TRUE(check_after([&] { r.edit(folder); }));
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(shown(), "\"server\" / \"refused\" picture 103");
    const std::string message = msg_copy();
    // The window holds the start of it.
    EXPECT_EQ(r.message.substr(0, std::min(message.size(), r.message.size())),
              message.substr(0, r.message.size()))
        << message;
    EXPECT_EQ(peer.connections(), 1) << "the refused check connected";
    EXPECT_FALSE(ended()) << "a refusal at a check ends nothing";
}

INSTANTIATE_TEST_SUITE_P(Account, RefusedAtACheck, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// yotra33.ini alone at the start: a connection file that turns up later changes nothing, not
// even whether it is looked at.
TEST_F(ConnectionReread, AnAccountThatStartedWithoutOneStaysTheOldConversation)
{
    pop3::Peer peer({answers(2), answers(3)});
    write_account(peer.port(), kUser, kPass);
    start_shown();
    ASSERT_EQ(shown(), "\" 2\" / \"mails\" picture 100");
    ASSERT_TRUE(check_after([&] { write_file(conf(), kImapFile); }));
    EXPECT_EQ(shown(), "\" 3\" / \"mails\" picture 100");
    ASSERT_TRUE(peer.wait_for_lines(1, 2));
    EXPECT_EQ(peer.record(1).lines[0], "user alice\r\n");
    EXPECT_FALSE(latest_account().present);
}

} // namespace
