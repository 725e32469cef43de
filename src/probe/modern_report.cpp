// The outcome of the modern conversation (POP3 or IMAP) as the notifier shows it: the words,
// picture and -v text of its row in the table of outcomes.
#include <string>

#include "core/connection_setting.h"
#include "core/globals.h"
#include "core/status.h"
#include "probe/count_status.h"
#include "probe/modern_conversation.h"
#include "probe/outcome_table.h"
#include "probe/push_watcher.h"
#include "probe/secret_command.h"

void publish_modern_outcome(const ModernOutcome& o)
{
    // The modern conversation runs only with a connection file.
    const OutcomeRow row = outcome_row(o, {connection_setting.host, true, connection_setting.security,
                                           connection_setting.protocol, connection_setting.mailbox});
    switch (row.shown) {
    case OutcomeRow::Shown::count:
        publish_count(o.count);
        break;
    case OutcomeRow::Shown::words: {
        // Cut to what msg_str holds, as the old conversation's messages are.
        const std::string text = row.detail.substr(0, sizeof msg_str - 1);
        const bool shown = verbose && !row.detail.empty();
        publish_status(row.words.line1, row.words.line2, row.words.picture, shown ? text.c_str() : nullptr);
        break;
    }
    case OutcomeRow::Shown::watchdog:
        break;
    }
}

ModernTarget account_target()
{
    ModernTarget target;
    target.protocol = connection_setting.protocol;
    target.mailbox = connection_setting.mailbox;
    target.security = connection_setting.security;
    target.host = connection_setting.host;
    target.cafile = connection_setting.cafile;
    target.address = server;
    return target;
}

void check_modern(int sock, HWND)
{
    ModernTarget target = account_target();
    target.user = user;
    target.login = mail != 0;
    // The secret for this check only: from the password command when the file names one, and
    // wiped when the check is over. Without a login (-m) nothing is asked for.
    SecretResult secret;
    if (target.login) {
        secret = obtain_secret(connection_setting, pass);
        if (!secret.taken()) {
            ModernOutcome failed;
            failed.kind = secret.result == SecretResult::Result::ended ? ModernOutcome::Kind::ended
                                                                       : ModernOutcome::Kind::secret_failed;
            failed.reason = secret.reason;
            failed.stage = ModernStage::secret;
            publish_modern_outcome(failed);
            push_check_outcome(failed.kind);
            return;
        }
        target.pass = secret.text();
        target.auth = connection_setting.auth;
    }
    const ModernOutcome outcome = modern_conversation(sock, target);
    publish_modern_outcome(outcome);
    push_check_outcome(outcome.kind);
}
