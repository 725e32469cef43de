// The whole program on the headless desktop with notify = yes: a count the window shows reaches
// the notice, and a real notification service shows it; without notify no thread starts and no
// socket opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "notice_fixture.h"
#include "probe/desktop_notice.h"
#include "program_fixture.h"
#include "required_tool.h"

namespace {

// The sockets this process holds.
int sockets()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const auto target = std::filesystem::read_symlink(e.path(), failed);
        if (!failed && target.string().rfind("socket:", 0) == 0) {
            ++n;
        }
    }
    return n;
}

class NoticeProgram : public ProgramTest {
  protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"); old != nullptr) {
            saved_address_ = old;
            had_address_ = true;
        }
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        if (had_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    std::string maildir_account(bool notify, int mails)
    {
        const std::string maildir = (folder / "Maildir").string();
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            EXPECT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
        }
        for (int i = 0; i < mails; ++i) {
            std::ofstream(maildir + "/new/" + std::to_string(i) + ".a") << "x";
        }
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(write_settings_file(kSettingsFile, loopback, kUser, ""), SettingsWrite::written);
        AccountRecord account;
        account.present = true;
        account.user = kUser;
        account.protocol = Protocol::maildir;
        account.path = maildir;
        account.notify = notify;
        std::string error;
        EXPECT_TRUE(write_connection_file(kConnectionFile, account, &error)) << error;
        return maildir;
    }

    std::string saved_address_;
    bool had_address_ = false;
};

TEST_F(NoticeProgram, WithoutNotifyNoThreadStartsAndNoSocketOpens)
{
    maildir_account(false, 2);
    const int before = sockets();
    start_shown();
    ASSERT_EQ(line1(), " 2") << shown();
    EXPECT_FALSE(desktop_notice_running());
    EXPECT_EQ(sockets(), before);
}

// No bus at all: the count reaches the notice, nothing is shown, the window goes on as ever.
TEST_F(NoticeProgram, APublishedCountReachesTheNoticeThread)
{
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    maildir_account(true, 2);
    start_shown();
    ASSERT_EQ(line1(), " 2") << shown();
    EXPECT_TRUE(desktop_notice_running());
    EXPECT_TRUE(eventually([] { return desktop_notice_taken() >= 1; }));
    EXPECT_EQ(desktop_notice_id(), 0u);
    EXPECT_EQ(desktop_notice_calls(), 0) << "no bus: nothing was asked";
}

// The whole way: mail in the Maildir, the window's count, dunst's notification; a delivery that
// the watcher of the files reports replaces it with the new count.
TEST_F(NoticeProgram, DunstShowsTheWindowsCountAndTheNextRiseReplacesIt)
{
    YOTRA_REQUIRE_TOOL(notice_test::missing_programs().empty(), notice_test::missing_programs());
    notice_test::NoticeDesktop bus;
    std::string why;
    ASSERT_TRUE(bus.start(true, &why)) << why;
    const std::string maildir = maildir_account(true, 1);
    start_shown({"-t=600"});
    ASSERT_EQ(line1() + " " + line2(), "one mail") << shown();
    ASSERT_TRUE(eventually([] { return desktop_notice_id() != 0; }));
    const std::uint32_t id = desktop_notice_id();
    EXPECT_EQ(bus.dunstctl("count displayed"), "1");

    std::ofstream(maildir + "/tmp/9.b") << "x";
    ASSERT_EQ(::rename((maildir + "/tmp/9.b").c_str(), (maildir + "/new/9.b").c_str()), 0);
    ASSERT_TRUE(eventually([] { return line1() == " 2"; })) << shown();
    ASSERT_TRUE(eventually([] { return desktop_notice_calls() == 2; }));
    EXPECT_EQ(desktop_notice_id(), id);
    EXPECT_EQ(bus.dunstctl("count displayed"), "1");

    // Closed by the user at dunst: its history holds what it said.
    bus.dunstctl("close");
    ASSERT_TRUE(eventually([] { return desktop_notice_id() == 0; })) << "the notice heard of the close";
    const std::string history = bus.dunstctl("history");
    EXPECT_NE(history.find("\"data\" : \"2 mails\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"data\" : \"" + maildir + "\""), std::string::npos) << history;
}

} // namespace
