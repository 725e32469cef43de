// The probe thread: one check of the mailbox, in the conversation the account asks for, its
// outcome published to the window.
#pragma once

#include <string>

#include "core/account_record.h"

// The thread function; arg is the hand-off cell holding the client window's handle.
void nolp(void* arg);

// How a check reads the account of a connection file again (the connection file with every
// check of the start): true with the account in *account, false with the message for the user.
// The reader lives with the account's files, which the probe does not include: whoever starts
// the checks hands it over before the first. Without one, every check takes the start's account.
using AccountReread = bool (*)(AccountRecord* account, std::string* problem);
void set_account_reread(AccountReread reread);
