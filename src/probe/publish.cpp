#include "probe/publish.h"

#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "probe/outcome_table.h"

void publish_outcome(const CheckOutcome& o, const AccountRecord& account, HWND hwnd)
{
    const OutcomeRow row = outcome_row(o, account);
    // Cut to what msg_str holds: the fixed text and the start of the server's line, which is
    // what tells the user what the server meant.
    const std::string text = row.detail.substr(0, sizeof msg_str - 1);
    switch (row.shown) {
    case OutcomeRow::Shown::count: {
        const CountWords count = count_words(o.count);
        publish_status(count.line1, count.line2, count.picture, nullptr);
        break;
    }
    case OutcomeRow::Shown::words: {
        const bool shown = verbose && !row.detail.empty();
        publish_status(row.words.line1, row.words.line2, row.words.picture, shown ? text.c_str() : nullptr);
        break;
    }
    case OutcomeRow::Shown::box_and_end:
        publish_message_and_close(hwnd, text.c_str());
        break;
    case OutcomeRow::Shown::watchdog:
        break;
    }
}
