// yotra-account --check: one login with the account stored in the current folder, then a
// verdict in plain words and an exit status (0 when the count was read).
#pragma once

#include <string>
#include <vector>

#include "probe/modern_conversation.h"

// How long the check may take, as the notifier's watchdog allows a check.
inline constexpr int kCheckSeconds = 15;

struct CheckVerdict {
    std::string text; // one or more lines, each ended by a line feed
    int status = 1;   // 0: the count was read
};

// The verdict for an outcome. `host` names the server as the user gave it; `connection_file`
// tells whether the account has one (without it yotra speaks the old conversation).
CheckVerdict check_verdict(const ModernOutcome& outcome, const std::string& host, bool connection_file);

// Runs the check; args are the words after --check. Returns the exit status.
int run_account_check(const std::vector<std::string>& args);
