// One check, whoever asks for it: the login's secret, a new socket, the server reached, and the
// conversation the target asks for (classic, POP3 or IMAP), chosen here and nowhere else.
#pragma once

#include "probe/conversation.h"

// The conversation over the new socket sock (negative: none could be made): the server reached,
// then the target's own conversation. TLS is ended; the socket is left open for the caller.
CheckOutcome run_conversation(int sock, const CheckTarget& target);

// A whole check of the account: with a login, the secret taken first (nothing goes to the server
// without it), then run_conversation over a socket of its own. Every wait ends at once when the
// calling thread is killed.
CheckOutcome run_check(CheckTarget target, const AccountRecord& account, const char* user,
                       const char* stored_pass);
