#include "probe/imap_conversation.h"

#include "probe/imap_session.h"

CheckOutcome imap_conversation(int sock, const CheckTarget& target)
{
    ImapSession session(sock, target);
    if (std::optional<CheckOutcome> ended = session.open()) {
        return *ended;
    }
    CheckOutcome o = session.status();
    if (ends_in_order(o.kind)) {
        session.log_out();
    }
    return o;
}
