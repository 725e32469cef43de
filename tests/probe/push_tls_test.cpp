// The push watcher over TLS: lines that arrive in one TLS record with the line the watcher waited
// for are acted on at once, not at the server's next record (minutes later in IDLE).
#include "core/globals.h"
#include "probe/push_watcher.h"
#include "process_state.h"
#include "silent_tls_fixture.h"

namespace probe_test {
namespace {

TEST_F(SilentTlsTest, PushOverTlsActsOnAChangeThatCameInTheRecordOfTheIdleReply)
{
    account_record = {true,           "alice", "localhost", Security::tls, authority_->cafile(),
                      Protocol::imap, "INBOX"};

    start_push_watcher(client);
    push_check_outcome(CheckOutcome::Kind::counted);
    ASSERT_TRUE(server_->wait_for_session(10s)) << "the handshake did not complete";
    server_->say("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
    ASSERT_TRUE(server_->heard("A1 LOGIN", 10s));
    server_->say("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n");
    ASSERT_TRUE(server_->heard("A2 EXAMINE INBOX", 10s));
    server_->say("* 3 EXISTS\r\nA2 OK [READ-ONLY] Examine completed\r\n");
    ASSERT_TRUE(server_->heard("A3 IDLE", 10s));
    // The continuation and a change, in one record; nothing after it.
    server_->say("+ idling\r\n* 4 EXISTS\r\n");
    // The way out of IDLE to count it: only the change makes it before the renewal, minutes away.
    EXPECT_TRUE(server_->heard("DONE", 10s)) << "the change waited for another record";
    EXPECT_EQ(push_state().changes, 1);
    server_->say("A3 OK Idle completed\r\n");
    EXPECT_TRUE(server_->heard("A4 SEARCH UNSEEN", 10s));
    stop_push_watcher();
    EXPECT_TRUE(probes_ended(5s));
    account_record = AccountRecord{};
}

} // namespace
} // namespace probe_test
