// Every outcome of a check (the classic conversation, POP3 and IMAP) as people are told of it:
// the window's status words, picture and -v text, and the verdict and exit status of
// yotra-account --check. Both read this one table, so that a new kind of outcome is one more row.
#pragma once

#include <string>

#include "core/account_record.h"
#include "core/status_words.h"
#include "probe/conversation.h"

struct OutcomeRow {
    enum class Shown {
        words,       // `words`, with `detail` under -v (none when empty)
        count,       // the count's own words (count_words)
        box_and_end, // `detail` in a box, whatever -v says, and the program ends
        watchdog,    // nothing more: the watchdog that ended the run shows `words` itself
    };
    Shown shown = Shown::words;
    StatusWords words{};
    std::string detail;  // the -v text, whole (the window cuts it to what it holds)
    std::string verdict; // --check's words: one or more lines, each ended by a line feed
    int status = 1;      // --check's exit status: 0 when yotra will show the count that was read
};

// The row of an outcome met with `account` (its host as the user knows the server). Its texts
// quote the server's line, the reason, the host or the mailbox where the kind names them, and
// say it in the words of the account's conversation.
OutcomeRow outcome_row(const CheckOutcome& outcome, const AccountRecord& account);
