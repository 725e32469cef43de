// The unread mail of a Maildir: the messages in new/ and cur/ whose info (after ":2,") holds no
// S flag; in new/ that is every message but those Dovecot marked read in place. tmp/ holds mail still being
// written and never counts; a name that begins with a dot is no message.
#pragma once

#include <string>

#include "probe/conversation.h"

// Whether a message's file name in cur/ says it was seen.
bool maildir_seen(const char* name);

// The unread count of the Maildir at path, or of its Maildir++ folder `folder` (".Lists";
// INBOX: the Maildir itself), on the calling (check's) thread: `counted` (a Maildir that does
// not exist counts 0), `unreadable` with the reason, or `ended` when the thread is killed.
CheckOutcome count_maildir(const std::string& path, const std::string& folder);
