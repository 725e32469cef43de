#include "probe/check_run.h"

#include "probe/bearer_login.h"
#include "probe/check_target.h"
#include "probe/classic_conversation.h"
#include "probe/imap_conversation.h"
#include "probe/local_conversation.h"
#include "probe/pop3_conversation.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

namespace {

using Kind = CheckOutcome::Kind;

CheckOutcome converse(int sock, const CheckTarget& target)
{
    // A token that cannot go as one line is refused before the connection is made.
    if (!target.classic && target.login && target.auth != Auth::plain) {
        if (std::string problem = token_problem(target.pass); !problem.empty()) {
            return outcome_of(Kind::secret_failed, {}, std::move(problem));
        }
    }
    if (CheckOutcome reached = reach_server(sock, target); reached.kind != Kind::reachable) {
        return reached;
    }
    if (!target.login) {
        return outcome_of(Kind::reachable);
    }
    if (target.classic) {
        return classic_conversation(sock, target);
    }
    if (target.protocol == Protocol::imap) {
        return imap_conversation(sock, target);
    }
    return pop3_conversation(sock, target);
}

} // namespace

CheckOutcome run_conversation(int sock, const CheckTarget& target)
{
    CheckOutcome o = converse(sock, target);
    end_tls(sock);
    return o;
}

CheckOutcome run_check(CheckTarget target, const AccountRecord& account, const char* user,
                       const char* stored_pass)
{
    // No server and no secret: the files are read on this thread.
    if (!target.classic && local_protocol(target.protocol)) {
        return local_conversation(target);
    }
    // The secret for this check only, wiped when the check is over. Without a login (-m)
    // nothing is asked for.
    SecretResult secret;
    if (target.login) {
        waiting_for(target, CheckStage::secret);
        secret = take_login(target, account, user, stored_pass);
        if (!secret.taken()) {
            CheckOutcome failed =
                outcome_of(secret.result == SecretResult::Result::ended ? Kind::ended : Kind::secret_failed,
                           {}, secret.reason);
            failed.stage = CheckStage::secret;
            return failed;
        }
    }
    const int sock = open_socket();
    CheckOutcome o = run_conversation(sock, target);
    close_socket(sock);
    return o;
}
