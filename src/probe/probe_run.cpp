// The probe thread: one check of the mailbox, in the conversation the account asks for.
#include "probe/probe_run.h"

#include <atomic>

#include "core/globals.h"
#include "core/status.h"
#include "probe/check_run.h"
#include "probe/check_target.h"
#include "probe/publish.h"
#include "probe/push_watcher.h"

namespace {

std::atomic<AccountReread> account_reread{nullptr};

// The account this check speaks to. yotra33.ini is read once, at the start, and so is whether a
// connection file stands beside it; an account that has one reads it again now, so that an
// edit counts at once. It is this check's own: account_record stays as the start left it,
// since other threads read it.
bool account_for_check(AccountRecord* account, std::string* problem)
{
    *account = account_record;
    const AccountReread reread = account_reread.load();
    if (!account->present || reread == nullptr) {
        return true;
    }
    if (!reread(account, problem)) {
        return false;
    }
    // The watcher's session was opened on the account before the edit.
    if (store_latest_account(*account)) {
        push_reconnect();
    }
    return true;
}

} // namespace

void set_account_reread(AccountReread reread)
{
    account_reread.store(reread);
}

void nolp(void* arg)
{
    publish_running();
    const HWND hwnd = *static_cast<const HWND*>(arg);
    AccountRecord account;
    CheckOutcome outcome;
    if (std::string problem; !account_for_check(&account, &problem)) {
        // Nothing is sent: not even the old conversation, which sends the password in the clear.
        outcome = outcome_of(CheckOutcome::Kind::account_refused, {}, std::move(problem));
    } else {
        CheckTarget target = check_target(account, server);
        target.login = mail != 0;
        outcome = run_check(target, account, user, pass);
    }
    publish_outcome(outcome, account, hwnd);
    push_check_outcome(outcome.kind);
    publish_end(hwnd);
}
