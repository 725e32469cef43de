// The conversation of yotra33.ini alone, which every account without a connection file speaks:
// "user" and "pass" sent again until the server says "+OK", the count read from "has N" in the
// reply to the password, no QUIT.
#pragma once

#include "probe/conversation.h"

// The conversation over sock, connected by reach_server, from the greeting on. Every wait ends
// at once when the run's thread is killed.
CheckOutcome classic_conversation(int sock, const CheckTarget& target);
