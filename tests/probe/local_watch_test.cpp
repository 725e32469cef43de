// The watcher of a mailbox on this machine: a delivery asks for one check, a burst folds into
// one request per fold, one request waits in the queue at a time, an mbox's neighbours are not
// its changes, and accounts with a server get no watcher.
#include <sys/stat.h>

#include <fstream>

#include "core/account_record.h"
#include "core/globals.h"
#include "probe/local_watch.h"
#include "probe_fixture.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

class LocalWatch : public ProbeTest {
  protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        maildir_ = folder_.file("Maildir");
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            ASSERT_EQ(::mkdir((maildir_ + sub).c_str(), 0700), 0);
        }
    }
    void TearDown() override
    {
        stop_local_watch();
        set_local_fold_ms(1000);
        ProbeTest::TearDown();
    }
    void watch(Protocol protocol, const std::string& path, int fold_ms)
    {
        account_record.present = true;
        account_record.user = kUser;
        account_record.protocol = protocol;
        account_record.path = path;
        set_local_fold_ms(fold_ms);
        start_local_watch(cell_);
        before_ = local_watch_asked();
    }
    int asked() const { return local_watch_asked() - before_; }

    TempFolder folder_;
    std::string maildir_;
    int before_ = 0;
};

TEST_F(LocalWatch, ADeliveryAsksForOneCheck)
{
    watch(Protocol::maildir, maildir_, 0);
    EXPECT_EQ(local_watches(), 2);
    std::ofstream(maildir_ + "/tmp/1.a") << "x";
    EXPECT_EQ(::rename((maildir_ + "/tmp/1.a").c_str(), (maildir_ + "/new/1.a").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return asked() >= 1; })) << "no check was asked for";
    EXPECT_EQ(arrivals().others, 1);
}

TEST_F(LocalWatch, OneRequestWaitsInTheQueueAtATime)
{
    watch(Protocol::maildir, maildir_, 0);
    for (int i = 0; i < 5; ++i) {
        const int before = asked();
        std::ofstream(maildir_ + "/new/" + std::to_string(i)) << "x";
        ASSERT_TRUE(eventually([&] { return asked() > before; }));
    }
    EXPECT_EQ(arrivals().others, 1) << "more than one request waited in the queue";
    local_request_taken();
    std::ofstream(maildir_ + "/cur/9:2,S") << "x";
    ASSERT_TRUE(eventually([&] { return arrivals().others == 1; })) << "no request after the first was taken";
}

TEST_F(LocalWatch, ABurstFoldsIntoOneRequestPerFold)
{
    // A fold far longer than the test: whatever comes after the first change waits for its end.
    watch(Protocol::maildir, maildir_, 60 * 60 * 1000);
    std::ofstream(maildir_ + "/new/first") << "x";
    ASSERT_TRUE(eventually([&] { return asked() == 1; }));
    for (int i = 0; i < 20; ++i) {
        std::ofstream(maildir_ + "/new/" + std::to_string(i)) << "x";
    }
    stop_local_watch();
    EXPECT_EQ(asked(), 1);
}

TEST_F(LocalWatch, AChangeDuringTheFoldGivesOneMoreAtItsEnd)
{
    watch(Protocol::maildir, maildir_, 300);
    std::ofstream(maildir_ + "/new/first") << "x";
    ASSERT_TRUE(eventually([&] { return asked() == 1; }));
    for (int i = 0; i < 20; ++i) {
        std::ofstream(maildir_ + "/new/" + std::to_string(i)) << "x";
    }
    ASSERT_TRUE(eventually([&] { return asked() >= 2; })) << "the changes during the fold were lost";
}

TEST_F(LocalWatch, AnMboxWatchesItsFileAlone)
{
    const std::string mbox = folder_.file("mbox");
    std::ofstream(mbox) << "";
    watch(Protocol::mbox, mbox, 0);
    EXPECT_EQ(local_watches(), 1);
    std::ofstream(folder_.file("mbox.lock")) << "x";
    std::ofstream(folder_.file("other")) << "x";
    // Replaced whole, as mail programs write it: of all these events only the last is the mbox's
    // own (an append would be several: a write and a close).
    std::ofstream(folder_.file("mbox.new")) << "From a\n\nx\n";
    ASSERT_EQ(::rename(folder_.file("mbox.new").c_str(), mbox.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return asked() >= 1; }));
    stop_local_watch();
    EXPECT_EQ(asked(), 1) << "a neighbour's change asked for a check";
}

TEST_F(LocalWatch, AccountsWithAServerOrNoFolderGetNoWatcher)
{
    account_record.present = true;
    account_record.protocol = Protocol::imap;
    start_local_watch(cell_);
    EXPECT_EQ(local_watches(), 0);
    account_record = {};
    start_local_watch(cell_);
    EXPECT_EQ(local_watches(), 0);
    watch(Protocol::maildir, folder_.file("none"), 0);
    EXPECT_EQ(local_watches(), 0);
}

} // namespace
} // namespace probe_test
