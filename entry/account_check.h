// yotra-account --check: one login with the account stored in the current folder, then a
// verdict in plain words and an exit status (0 when yotra will show the count).
#pragma once

#include <string>
#include <vector>

#include "core/account_record.h"
#include "probe/conversation.h"

struct CheckVerdict {
    std::string text; // one or more lines, each ended by a line feed
    int status = 1;   // 0: yotra will show the count that was read
};

// The verdict for an outcome met with the account (its host as the user knows the server), from
// its row in the table of outcomes: what happened, what yotra will show where that differs from
// what the check saw, and a way out where there is one.
CheckVerdict check_verdict(const CheckOutcome& outcome, const AccountRecord& account);

// Runs the check; args are the words after --check. Returns the exit status.
int run_account_check(const std::vector<std::string>& args);
