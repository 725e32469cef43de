#include "probe/imap_conversation.h"

#include "probe/imap_session.h"

ModernOutcome imap_conversation(int sock, const ModernTarget& target)
{
    ImapSession session(sock, target);
    if (std::optional<ModernOutcome> ended = session.open()) {
        return *ended;
    }
    ModernOutcome o = session.status();
    if (o.kind != ModernOutcome::Kind::read_failed) {
        session.log_out();
    }
    return o;
}
