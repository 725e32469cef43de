// A check of a mailbox on this machine, run as the window runs it: the count shown as any
// count, a refused mailbox in the words of a refused login with the reason under -v, and a huge
// mbox that the watchdog ends at once in the middle of its read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "probe/mbox_count.h"
#include "probe_fixture.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

class LocalProbe : public ProbeTest {
  protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        forget_mbox_counts();
    }
    void TearDown() override
    {
        ProbeTest::TearDown();
        forget_mbox_counts();
    }

    void set_local(Protocol protocol, const std::string& path, int verbose_flag = 0)
    {
        set_account({}, 1, verbose_flag);
        account_record.present = true;
        account_record.user = kUser;
        account_record.protocol = protocol;
        account_record.path = path;
    }

    TempFolder folder_;
};

struct Shown {
    const char* name;
    Protocol protocol;
    std::string mbox;                 // the file's text, for mbox
    std::vector<std::string> maildir; // the files, for maildir
    const char* line1;
    const char* line2;
    int picture;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << s.name;
}

const Shown kShown[] = {
    {"mbox_none_unread", Protocol::mbox, "From a\nStatus: RO\n\nx\n", {}, "no", "mail", ID_BMP_NOMAIL},
    {"mbox_one_unread",
     Protocol::mbox,
     "From a\nStatus: RO\n\nx\n\nFrom b\n\ny\n",
     {},
     "one",
     "mail",
     ID_BMP_MAIL},
    {"maildir_three_unread",
     Protocol::maildir,
     {},
     {"new/1.a", "new/2.b", "cur/3.c:2,", "cur/4.d:2,S"},
     " 3",
     "mails",
     ID_BMP_MAIL},
};

class LocalShown : public LocalProbe, public ::testing::WithParamInterface<Shown> {};

TEST_P(LocalShown, TheCountIsShownAsAnyCount)
{
    const Shown& s = GetParam();
    std::string path;
    if (s.protocol == Protocol::mbox) {
        path = folder_.file("mbox");
        std::ofstream(path) << s.mbox;
    } else {
        path = folder_.file("Maildir");
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            ASSERT_EQ(::mkdir((path + sub).c_str(), 0700), 0);
        }
        for (const std::string& f : s.maildir) {
            std::ofstream(path + "/" + f) << "x";
        }
    }
    set_local(s.protocol, path, 1);
    set_marker_status();
    ASSERT_TRUE(run_probe());
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, s.line1);
    EXPECT_STREQ(status.string2, s.line2);
    EXPECT_EQ(status.bit, s.picture);
    EXPECT_EQ(msg_copy(), "");
    EXPECT_EQ(nolp_on, 0);
    EXPECT_EQ(arrivals().paints, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalShown, ::testing::ValuesIn(kShown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalProbe, ARefusedMailboxShowsServerRefusedWithTheReasonUnderV)
{
    const std::string path = folder_.file("mbox");
    std::ofstream(path) << "From a\n\nx\n";
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    for (const int verbose_flag : {0, 1}) {
        SCOPED_TRACE("verbose " + std::to_string(verbose_flag));
        set_local(Protocol::mbox, path, verbose_flag);
        set_marker_status();
        ASSERT_TRUE(run_probe());
        const StatusCopy status = status_copy();
        EXPECT_STREQ(status.string1, "server");
        EXPECT_STREQ(status.string2, "refused");
        if (verbose_flag != 0) {
            EXPECT_EQ(msg_copy().rfind("Mailbox not read:\n" + path + " is writable by other users", 0), 0u)
                << msg_copy();
        } else {
            EXPECT_EQ(msg_copy(), "");
        }
    }
}

// A file far larger than any read within the check's time (a sparse terabyte): the kill comes
// while it is read, between two buffers, and the run returns at once with nothing published.
TEST_F(LocalProbe, TheWatchdogEndsTheReadOfAHugeMboxAtOnce)
{
    const std::string path = folder_.file("mbox");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{1} << 40) == 0;
    ::close(fd);
    if (!sparse) {
        GTEST_SKIP() << "this file system holds no sparse terabyte";
    }
    set_local(Protocol::mbox, path);
    const auto run = start_killable();
    ASSERT_TRUE(eventually([] { return mbox_reads() == 1; })) << "the read did not begin";
    kill_as_the_watchdog(*run);
    expect_only_the_watchdogs_status();
}

} // namespace
} // namespace probe_test
