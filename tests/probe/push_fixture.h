// What the push watcher's tests share: short pauses after a lost session, the watcher ended and
// its times restored after each test, the test's peer stopped only once the watcher is gone (so
// that no session of it talks to a peer being torn down), and the IMAP account pointed at the peer.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <memory>

#include "core/account_record.h"
#include "core/globals.h"
#include "probe/push_watcher.h"
#include "probe_fixture.h"
#include "process_state.h"

namespace probe_test {

template <class Peer> class PushFixture : public ProbeTest {
  protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        times_before_ = push_times();
        PushTimes fast;
        fast.first_pause_ms = 50;
        fast.longest_pause_ms = 400;
        set_push_times(fast);
    }
    void TearDown() override
    {
        stop_push_watcher();
        EXPECT_TRUE(probes_ended(std::chrono::seconds(5))) << "the watcher did not end";
        set_push_times(times_before_);
        if (peer_ != nullptr) {
            peer_->stop();
            peer_.reset();
        }
        after_peer_stopped();
        nolp_on = 0;
        account_record = AccountRecord{};
        ProbeTest::TearDown();
    }
    // Whatever a test suite checks once the watcher and the peer are gone.
    virtual void after_peer_stopped() {}

    // The account: IMAP without TLS on the peer's address, INBOX.
    void point_at(const sockaddr_in& address)
    {
        set_account(address, 1, 1);
        account_record = {true, kUser, "", Security::none, "", Protocol::imap, "INBOX"};
    }

    std::unique_ptr<Peer> peer_;

  private:
    PushTimes times_before_;
};

} // namespace probe_test
