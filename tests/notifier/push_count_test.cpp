// The whole program against an IMAP server on loopback that answers what it is asked: the count
// the watcher reads on its own session shows exactly as a check's count of the same mailbox
// does, pixel for pixel, without a tick of the virtual clock, and a mailbox that keeps changing
// costs the server no login beyond the check's and the watcher's.
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "imap_peer.h"
#include "probe/push_watcher.h"
#include "program_fixture.h"

namespace {

imap::Behaviour the_accounts()
{
    imap::Behaviour behaviour;
    behaviour.user = kUser;
    behaviour.password = kPass;
    return behaviour;
}

TEST_F(ProgramTest, TheWatchersCountShowsExactlyAsACheckOfTheSameMailbox)
{
    imap::Behaviour behaviour;
    behaviour.user = kUser;
    behaviour.password = kPass;
    imap::ImapPeer peer(behaviour);
    peer.set_mailbox(3, 2);
    write_imap_account(peer.port(), kUser, kPass);
    start_shown({"-t=600"});
    ASSERT_EQ(line1() + " " + line2(), " 2 mails");
    ASSERT_TRUE(peer.wait_for([&] { return peer.in_idle() == 1; })) << "the watcher did not reach IDLE";
    const std::uint64_t clock = desktop.now();
    const int presents = desktop.frame()->presents;

    ASSERT_EQ(peer.deliver(), 1);
    ASSERT_TRUE(eventually([] { return line1() == " 3"; })) << shown();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(desktop.now(), clock) << "the virtual clock moved: a tick could have checked";
    EXPECT_GT(desktop.frame()->presents, presents) << "the new count was not painted";
    const pmcore::Raster watched = desktop.screen();
    EXPECT_EQ(peer.logins(), 2) << "the check's and the watcher's, and no more";
    EXPECT_EQ(peer.searches(), 1);
    EXPECT_EQ(push_state().asked, 0);

    // A check of the same mailbox now: the same words, picture and pixels.
    desktop.double_click();
    ASSERT_TRUE(peer.wait_for([&] { return peer.logins() == 3; })) << "no check";
    ASSERT_TRUE(eventually([] { return nolp_on == 0 && line1() == " 3"; })) << shown();
    ASSERT_TRUE(desktop.wait_idle());
    const pmcore::Raster checked = desktop.screen();
    ASSERT_EQ(watched.width, checked.width);
    ASSERT_EQ(watched.height, checked.height);
    EXPECT_TRUE(watched.pixels == checked.pixels) << "the watcher's count shows otherwise than a check's";
}

TEST_F(ProgramTest, AMailboxThatKeepsChangingCostsNoLoginBeyondTheChecksAndTheWatchers)
{
    struct Times {
        PushTimes before = push_times();
        ~Times() { set_push_times(before); }
    } times;
    PushTimes fast = times.before;
    fast.fold_ms = 200;
    set_push_times(fast);
    imap::ImapPeer peer(the_accounts());
    peer.set_mailbox(3, 2);
    write_imap_account(peer.port(), kUser, kPass);
    start_shown({"-t=600"});
    ASSERT_TRUE(peer.wait_for([&] { return peer.in_idle() == 1; })) << "the watcher did not reach IDLE";
    // 40 changes at the server's pace, one every 20 ms.
    for (int i = 0; i < 40; ++i) {
        peer.deliver();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(eventually([] { return line1() == "42"; })) << shown();
    EXPECT_TRUE(desktop.wait_idle());
    EXPECT_EQ(peer.logins(), 2) << "the check's and the watcher's, and no more";
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_LT(peer.searches(), 20) << "the changes were not folded";
    EXPECT_EQ(push_state().asked, 0);
}

} // namespace
