// The desktop notice against a real notification service: dunst on a private session bus. What
// dunst holds is read back with its own dunstctl: how many notifications it shows, and, once
// closed, their summary, body and id in its history.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/account_record.h"
#include "eventually.h"
#include "notice_fixture.h"
#include "probe/desktop_notice.h"
#include "required_tool.h"

namespace {

using notice_test::NoticeDesktop;

AccountRecord notify_account()
{
    AccountRecord a;
    a.present = true;
    a.user = "alice";
    a.host = "mail.example.org";
    a.protocol = Protocol::imap;
    a.notify = true;
    return a;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NoticeDaemon : public ::testing::Test {
  protected:
    void SetUp() override
    {
        YOTRA_REQUIRE_TOOL(notice_test::missing_programs().empty(), notice_test::missing_programs());
        saved_ = account_record;
    }
    void TearDown() override
    {
        stop_desktop_notice();
        EXPECT_FALSE(desktop_notice_running());
        account_record = saved_;
        forget_latest_account();
    }

    // Starts the notice for `account` and hands it `count`; true once the thread has taken it.
    void start_notice(const AccountRecord& account)
    {
        account_record = account;
        forget_latest_account();
        start_desktop_notice();
        ASSERT_TRUE(desktop_notice_running());
    }
    ::testing::AssertionResult hand(int count)
    {
        const int before = desktop_notice_taken();
        notice_count(count);
        if (!eventually([&] { return desktop_notice_taken() == before + 1; })) {
            return ::testing::AssertionFailure() << "the notice never took " << count;
        }
        return ::testing::AssertionSuccess();
    }

    NoticeDesktop desktop;
    AccountRecord saved_;
};

TEST_F(NoticeDaemon, CheckNamesTheServiceThatAnswers)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    std::string name;
    ASSERT_TRUE(notification_service(&name, &why)) << why;
    EXPECT_EQ(name.rfind("dunst ", 0), 0u) << name;
}

TEST_F(NoticeDaemon, ARiseShowsOneNotificationThatTheNextRiseReplacesAndAFallCloses)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    start_notice(notify_account());

    ASSERT_TRUE(hand(1));
    const std::uint32_t id = desktop_notice_id();
    ASSERT_NE(id, 0u) << "dunst gave no id";
    EXPECT_EQ(desktop.dunstctl("count displayed"), "1");
    EXPECT_EQ(desktop_notice_calls(), 1);

    // A rise: the same notification, replaced in place.
    ASSERT_TRUE(hand(3));
    EXPECT_EQ(desktop_notice_id(), id);
    EXPECT_EQ(desktop.dunstctl("count displayed"), "1");
    EXPECT_EQ(desktop_notice_calls(), 2);

    // The same count again: nothing is said to the service.
    ASSERT_TRUE(hand(3));
    EXPECT_EQ(desktop_notice_calls(), 2);
    EXPECT_EQ(desktop_notice_id(), id);

    // A fall closes it; dunst keeps it in its history, with what it said last.
    ASSERT_TRUE(hand(2));
    EXPECT_EQ(desktop_notice_calls(), 3);
    EXPECT_EQ(desktop_notice_id(), 0u);
    ASSERT_TRUE(eventually([&] { return desktop.dunstctl("count displayed") == "0"; }));
    const std::string history = desktop.dunstctl("history");
    EXPECT_NE(history.find("\"data\" : \"3 mails\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : \"alice@mail.example.org\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : \"Yotra\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : " + std::to_string(id)), std::string::npos) << history;
    EXPECT_EQ(history.find("one mail"), std::string::npos) << "the first was replaced, not kept beside";

    // After a fall the next rise is a notification of its own.
    ASSERT_TRUE(hand(5));
    EXPECT_NE(desktop_notice_id(), 0u);
    EXPECT_EQ(desktop.dunstctl("count displayed"), "1");
}

// Mail that waits when the program starts is told once; no mail tells nothing.
TEST_F(NoticeDaemon, TheFirstCountIsARiseFromNone)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    start_notice(notify_account());
    ASSERT_TRUE(hand(0));
    EXPECT_EQ(desktop_notice_calls(), 0);
    EXPECT_EQ(desktop.dunstctl("count displayed"), "0");
    ASSERT_TRUE(hand(2));
    EXPECT_NE(desktop_notice_id(), 0u);
}

// dunst reads the body as markup: a mailbox's path shows as it is, not as markup.
TEST_F(NoticeDaemon, TheAccountShowsAsItIsWhereTheServiceReadsMarkup)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    AccountRecord account = notify_account();
    account.protocol = Protocol::maildir;
    account.path = "/home/al&ce/<b>Mail</b>";
    start_notice(account);
    ASSERT_TRUE(hand(1));
    ASSERT_NE(desktop_notice_id(), 0u);
    desktop.dunstctl("close");
    ASSERT_TRUE(eventually([] { return desktop_notice_id() == 0; }));
    const std::string history = desktop.dunstctl("history");
    EXPECT_NE(history.find("\"data\" : \"/home/al&amp;ce/&lt;b&gt;Mail&lt;/b&gt;\""), std::string::npos)
        << history;
}

// A bus without a notification service: the bus says ServiceUnknown, nothing shows, nothing
// fails, and the next rise asks again, when a service may have come.
TEST_F(NoticeDaemon, WithoutAServiceNothingFailsAndTheNextRiseAsksAgain)
{
    std::string why;
    ASSERT_TRUE(desktop.start(false, &why)) << why;
    std::string name;
    EXPECT_FALSE(notification_service(&name, &why));
    EXPECT_NE(why.find("ServiceUnknown"), std::string::npos) << why;

    start_notice(notify_account());
    ASSERT_TRUE(hand(2));
    EXPECT_EQ(desktop_notice_id(), 0u);
    EXPECT_EQ(desktop_notice_calls(), 1);

    ASSERT_TRUE(desktop.start_service(&why)) << why;
    ASSERT_TRUE(hand(2)) << "equal: nothing";
    EXPECT_EQ(desktop_notice_calls(), 1);
    ASSERT_TRUE(hand(4));
    EXPECT_NE(desktop_notice_id(), 0u);
    EXPECT_EQ(desktop.dunstctl("count displayed"), "1");
}

// The notice's bus going away is no failure either: the next rise connects anew.
TEST_F(NoticeDaemon, AServiceThatEndsIsAskedAgainAtTheNextRise)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    start_notice(notify_account());
    ASSERT_TRUE(hand(1));
    ASSERT_NE(desktop_notice_id(), 0u);
    desktop.stop_service();
    ASSERT_TRUE(hand(2));
    EXPECT_EQ(desktop_notice_id(), 0u);
    ASSERT_TRUE(desktop.start_service(&why)) << why;
    ASSERT_TRUE(hand(3));
    EXPECT_NE(desktop_notice_id(), 0u);
}

// Clicking the notification (dunst's default action) runs the open-command: without a shell,
// in a process group of its own, and it is reaped by the notice, not left behind.
TEST_F(NoticeDaemon, TheClickRunsTheOpenCommandInAGroupOfItsOwn)
{
    std::string why;
    ASSERT_TRUE(desktop.start(true, &why)) << why;
    const std::string script = desktop.folder().file("open-mail");
    const std::string record = desktop.folder().file("opened");
    std::ofstream(script) << "#!/bin/sh\n"
                             "# its own id and group, and its words\n"
                             "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat) $1|$2\" > \"$3.part\"\n"
                             "mv \"$3.part\" \"$3\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    AccountRecord account = notify_account();
    // A word with a blank and a quote, which a shell would split or expand.
    account.open_command = script + " 'two words' '$HOME' " + record;
    start_notice(account);
    ASSERT_TRUE(hand(1));
    ASSERT_NE(desktop_notice_id(), 0u);

    const std::string answer = desktop.dunstctl("action 0");
    ASSERT_TRUE(eventually([&] { return !read_file(record).empty(); })) << "dunstctl: " << answer;
    std::istringstream words(read_file(record));
    pid_t pid = 0;
    pid_t group = 0;
    std::string rest;
    words >> pid >> group;
    std::getline(words, rest);
    EXPECT_EQ(rest, " two words|$HOME");
    EXPECT_EQ(pid, group) << "the command leads a process group of its own";
    EXPECT_NE(group, ::getpgrp());
    EXPECT_EQ(desktop_notice_opened(), 1);
    // Reaped: not even a zombie stays.
    EXPECT_TRUE(eventually([&] { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }));
}

// Without a bus address, or with one that is no Unix socket, nothing is shown and nothing fails.
TEST(NoticeWithoutBus, NothingIsShownAndNothingFails)
{
    const AccountRecord saved = account_record;
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = old != nullptr ? old : "";
    for (const char* address : {static_cast<const char*>(nullptr), "tcp:host=127.0.0.1,port=1",
                                "unix:path=/nonexistent/yotra-test-bus"}) {
        SCOPED_TRACE(address != nullptr ? address : "unset");
        if (address == nullptr) {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        }
        account_record = notify_account();
        start_desktop_notice();
        ASSERT_TRUE(desktop_notice_running());
        notice_count(4);
        EXPECT_TRUE(eventually([] { return desktop_notice_taken() == 1; }));
        EXPECT_EQ(desktop_notice_id(), 0u);
        std::string name;
        std::string why;
        EXPECT_FALSE(notification_service(&name, &why));
        EXPECT_FALSE(why.empty());
        stop_desktop_notice();
    }
    if (old != nullptr) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    account_record = saved;
}

TEST(NoticeWords, TheSummaryIsTheWindowsWordsAndTheBodyTheAccount)
{
    const struct {
        int count;
        const char* summary;
    } counts[] = {{1, "one mail"}, {2, "2 mails"}, {42, "42 mails"}, {150, "150 mails"}};
    for (const auto& c : counts) {
        EXPECT_EQ(notice_summary(c.count), c.summary);
    }
    AccountRecord a = notify_account();
    EXPECT_EQ(notice_body(a), "alice@mail.example.org");
    a.protocol = Protocol::maildir;
    a.path = "/home/alice/Maildir";
    EXPECT_EQ(notice_body(a), "/home/alice/Maildir");
    a.mailbox = ".Lists";
    EXPECT_EQ(notice_body(a), "/home/alice/Maildir/.Lists");
}

} // namespace
