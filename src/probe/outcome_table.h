// Every outcome of today's conversations (POP3 and IMAP) as people are told of it: the window's
// status words, picture and -v text, and the verdict and exit status of yotra-account --check.
// Both read this one table, so that a status word is written once and a new kind of outcome is
// one more row.
#pragma once

#include <string>

#include "core/connection_setting.h"
#include "probe/modern_conversation.h"

// How long a check may take, as the notifier's watchdog allows one; --check waits as long.
inline constexpr int kCheckSeconds = 15;

// The two words under the picture, and the picture.
struct StatusWords {
    const char* line1;
    const char* line2;
    int picture;
};

// The account an outcome was met with.
struct OutcomeContext {
    std::string host;             // the server as the user gave it
    bool connection_file = false; // without one, yotra speaks the old conversation
    Security security = Security::none;
    Protocol protocol = Protocol::pop3;
    std::string mailbox = kDefaultMailbox; // imap only
};

struct OutcomeRow {
    enum class Shown {
        words,    // `words`, with `detail` under -v (none when empty)
        count,    // the count's own words (count_status.h)
        watchdog, // nothing more: the watchdog that ended the run shows `words` itself
    };
    Shown shown = Shown::words;
    StatusWords words{};
    std::string detail;  // the -v text, whole (the window cuts it to what it holds)
    std::string verdict; // --check's words: one or more lines, each ended by a line feed
    int status = 1;      // --check's exit status: 0 when yotra will show the count that was read
};

// The row of an outcome. Its texts quote the server's line, the reason, the host or the mailbox
// where the kind names them, and say it in the words of the account's protocol.
OutcomeRow outcome_row(const ModernOutcome& outcome, const OutcomeContext& account);

// A server's line as it may go to a terminal: control characters (an escape sequence, say)
// shown as "?".
std::string printable(const std::string& line);
