// The conversation with today's POP3 servers (RFC 1939, RFC 2595, RFC 8314): STLS before USER
// when asked for, USER and PASS once each (or AUTH with an OAuth2 token, RFC 5034), the count
// from "has N" in the reply to the login or else from STAT, then QUIT.
#pragma once

#include "probe/conversation.h"

// The conversation over sock, connected (and, for implicit TLS, secured) by reach_server, from
// the greeting on. Every wait ends at once when the run's thread is killed.
CheckOutcome pop3_conversation(int sock, const CheckTarget& target);
