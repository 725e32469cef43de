// A run that cannot make a socket: "Net" / "down", and the message only with verbose.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "probe_fixture.h"

namespace probe_test {
namespace {

// While it lives, the process cannot open another descriptor.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // open gives the lowest free number, so all numbers below it are in use. If it gives 7, a
        // soft limit of 7 allows only 0 to 6: the next open or socket call fails, while
        // descriptors already open keep working.
        const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowest_free);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        // A failed open gives -1, which as rlim_t would mean no limit at all; the first condition
        // keeps that from being set.
        set_ = lowest_free >= 0 && setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    bool set_ = false;
};

class SocketFailure : public ProbeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SocketFailure, LeavesNetDown)
{
#ifdef YOTRA_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while the process has none";
#endif
    const bool verbose_flag = GetParam();
    pop3::Peer peer({pop3::send_line("+OK ready"), pop3::answer_every_line("+OK alice has 2 messages")});
    set_account(peer.address(), 1, verbose_flag ? 1 : 0);
    set_marker_status();
    {
        // The peer is started before the limit because its sockets need descriptors; the end of
        // this block restores the saved limit before the checks below.
        NoFreeDescriptor limit;
        ASSERT_TRUE(limit.set());
        ASSERT_TRUE(run_probe());
    }
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "Net");
    EXPECT_STREQ(status.string2, "down");
    EXPECT_EQ(status.bit, ID_BMP_FAULT);
    // The status is the same with and without the flag; the message alone depends on it.
    EXPECT_EQ(msg_copy(), verbose_flag ? "Socket kann nicht angelegt werden" : "");
    EXPECT_EQ(nolp_on, 0);
    EXPECT_EQ(peer.connections(), 0);
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 1);
}

INSTANTIATE_TEST_SUITE_P(Probe, SocketFailure, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "verbose" : "quiet"; });

} // namespace
} // namespace probe_test
