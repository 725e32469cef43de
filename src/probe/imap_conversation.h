// The conversation with IMAP servers (RFC 9051, RFC 3501, RFC 8314): STARTTLS when asked for,
// one login (AUTHENTICATE PLAIN where offered, else LOGIN), the unread count of one mailbox
// from STATUS, then LOGOUT.
#pragma once

#include "probe/conversation.h"

// The conversation over sock, connected (and, for implicit TLS, secured) by the caller, from the
// greeting on. Every wait ends at once when the run's thread is killed.
CheckOutcome imap_conversation(int sock, const CheckTarget& target);
