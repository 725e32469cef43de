// A mailbox on this machine (Maildir or mbox): no server, no login; the count is read from the
// files on the check's thread, under the same watchdog as a conversation with a server.
#pragma once

#include "probe/conversation.h"

// The unread count of target's local mailbox (target.protocol maildir or mbox), or why it
// cannot be read; `ended` at once when the thread is killed.
CheckOutcome local_conversation(const CheckTarget& target);
