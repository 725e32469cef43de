// The one way from the account to a check's target and login: the window's checks, the push
// watcher and yotra-account --check all take theirs here.
#pragma once

#include <netinet/in.h>

#include "probe/conversation.h"
#include "probe/secret_command.h"

// Where the account's checks go and how: yotra33.ini's address `server`, and what the
// connection file says when there is one (else the classic conversation). Without the login.
CheckTarget check_target(const AccountRecord& account, const sockaddr_in& server);

// The login of one check: the user and the secret, from the account's password command or a copy
// of stored_pass. The secret lives in the result (wiped when it goes); target.pass points into it
// while it lives. When it is not taken, target is unchanged.
SecretResult take_login(CheckTarget& target, const AccountRecord& account, const char* user,
                        const char* stored_pass);
