// The user's side of the account dialog: what is typed into it, field by field, as a person
// fills it in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/headless.h"

struct AccountEntry {
    std::string host;
    // The keys typed into the emptied port field, or none to keep what it shows ("110").
    std::optional<std::string> port;
    std::string user;
    std::string pass;
};

// Waits for the dialog, fills it and presses `button` (OK unless given). A box that a key
// brings up on the way (the port warning) is answered with OK; their texts are returned.
std::vector<std::string> enter_account(headless::Desktop& desktop, const AccountEntry& entry,
                                       ULONG button = 0);
