#include "probe/publish.h"

#include <mutex>
#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "core/status_words.h"
#include "probe/desktop_notice.h"
#include "probe/outcome_table.h"

namespace {

// Held by every publish of an outcome, a check's and the watcher's: the watcher's test that no
// check runs and its write are one step, so that a check that starts after the test publishes
// after the write, never before it.
std::mutex publish_lock;

} // namespace

void publish_outcome(const CheckOutcome& o, const AccountRecord& account, HWND hwnd)
{
    std::lock_guard lock(publish_lock);
    const OutcomeRow row = outcome_row(o, account);
    // Cut to what msg_str holds: the fixed text and the start of the server's line, which is
    // what tells the user what the server meant.
    const std::string text = row.detail.substr(0, sizeof msg_str - 1);
    switch (row.shown) {
    case OutcomeRow::Shown::count: {
        const CountWords count = count_words(o.count);
        if (publish_status(count.line1, count.line2, count.picture, nullptr)) {
            notice_count(o.count);
        }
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

bool publish_watched_count(const CheckOutcome& o, const AccountRecord& account, HWND hwnd)
{
    const OutcomeRow row = outcome_row(o, account);
    if (row.shown != OutcomeRow::Shown::count) {
        return false;
    }
    const CountWords count = count_words(o.count);
    std::lock_guard lock(publish_lock);
    if (nolp_on != 0) {
        return false;
    }
    // The -v text emptied with the count, as a check's first act empties it.
    if (!publish_status(count.line1, count.line2, count.picture, "")) {
        return false;
    }
    WinInvalidateRegion(hwnd, NULLHANDLE, FALSE);
    notice_count(o.count);
    return true;
}
