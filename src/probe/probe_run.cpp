// The probe thread: one check of the mailbox, in the conversation the account asks for.
#include "probe/probe_run.h"

#include "core/globals.h"
#include "core/status.h"
#include "probe/check_run.h"
#include "probe/check_target.h"
#include "probe/publish.h"
#include "probe/push_watcher.h"

void nolp(void* arg)
{
    publish_running();
    const HWND hwnd = *static_cast<const HWND*>(arg);
    CheckTarget target = check_target(account_record, server);
    target.login = mail != 0;
    const CheckOutcome outcome = run_check(target, account_record, user, pass);
    publish_outcome(outcome, account_record, hwnd);
    push_check_outcome(outcome.kind);
    publish_end(hwnd);
}
