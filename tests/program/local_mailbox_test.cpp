// The whole program with a mailbox on this machine: the window shows its unread count from the
// first check on, and the interval's next check shows the mail that came since.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "core/globals.h"
#include "nolp.h"
#include "probe/local_watch.h"
#include "program_fixture.h"

namespace {

class LocalMailbox : public ProgramTest {
  protected:
    void write_local_account(Protocol protocol, const std::string& path)
    {
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(write_settings_file(kSettingsFile, loopback, kUser, ""), SettingsWrite::written);
        AccountRecord account;
        account.present = true;
        account.user = kUser;
        account.protocol = protocol;
        account.path = path;
        std::string error;
        ASSERT_TRUE(write_connection_file(kConnectionFile, account, &error)) << error;
    }
};

TEST_F(LocalMailbox, TheWindowShowsTheMaildirsUnreadCount)
{
    const std::string maildir = (folder / "Maildir").string();
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        ASSERT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
    }
    for (const char* name : {"new/1.a", "cur/2.b:2,", "cur/3.c:2,S", "tmp/4.d"}) {
        std::ofstream(maildir + "/" + name) << "x";
    }
    write_local_account(Protocol::maildir, maildir);
    start_shown({"-t=31"});
    EXPECT_EQ(line1(), " 2") << shown();
    EXPECT_EQ(line2(), "mails");
    EXPECT_EQ(picture(), ID_BMP_MAIL);

    // The interval's check alone: the watcher of the files, which would ask for one at once, is
    // ended first (ADeliveryIntoTheMaildirShowsWithoutATick is its test).
    stop_local_watch();
    std::ofstream(maildir + "/new/5.e") << "x";
    ASSERT_TRUE(ticks(31));
    ASSERT_TRUE(eventually([] { return line1() == " 3"; })) << shown();
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
}

// The watcher of the files asks for the check: a delivery shows with the virtual clock unmoved,
// so no tick of the interval can be what counted it.
TEST_F(LocalMailbox, ADeliveryIntoTheMaildirShowsWithoutATick)
{
    const std::string maildir = (folder / "Maildir").string();
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        ASSERT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
    }
    std::ofstream(maildir + "/new/1.a") << "x";
    write_local_account(Protocol::maildir, maildir);
    start_shown({"-t=600"});
    ASSERT_EQ(line1() + " " + line2(), "one mail") << shown();
    const std::uint64_t clock = desktop.now();

    // As a delivery agent delivers: written in tmp/, then moved into new/.
    std::ofstream(maildir + "/tmp/2.b") << "x";
    ASSERT_EQ(::rename((maildir + "/tmp/2.b").c_str(), (maildir + "/new/2.b").c_str()), 0);
    ASSERT_TRUE(eventually([] { return line1() == " 2"; })) << shown();
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(desktop.now(), clock) << "the virtual clock moved: a tick could have checked";
}

TEST_F(LocalMailbox, TheWindowShowsAnMboxWithoutUnreadMailAsNoMail)
{
    const std::string mbox = (folder / "mbox").string();
    std::ofstream(mbox) << "From a\nStatus: RO\n\nx\n";
    ::chmod(mbox.c_str(), 0600);
    write_local_account(Protocol::mbox, mbox);
    start_shown();
    EXPECT_EQ(line1(), "no") << shown();
    EXPECT_EQ(line2(), "mail");
    EXPECT_EQ(picture(), ID_BMP_NOMAIL);
}

} // namespace
