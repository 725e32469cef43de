// The push watcher of an IMAP account: a connection of its own that sits in IDLE (RFC 2177) on
// the account's mailbox and, whenever the server reports a change there, leaves IDLE, reads the
// mailbox's unread count on that same session and shows it through the one publish step, as a
// check's count; then it idles again. New mail so costs the server no login. Bursts of changes
// fold into one read, at most one a second. It never paints.
//
// It logs in only after a check has logged in, and a refused login (its own or a check's)
// ends its session and keeps it away until a check logs in again: a wrong password costs no
// more attempts than without it. Each wait is bounded (PushTimes) and ends at once when the
// program ends. The account is the latest a check read, taken anew for every session.
#pragma once

#include <cstdint>
#include <vector>

#include "core/limits.h"
#include "pm/types.h"
#include "probe/conversation.h"

// The watcher's tunables, in one place.
struct PushTimes {
    // IDLE is ended (DONE) and begun again this often. RFC 2177 asks for less than 29 minutes
    // (K-9 Mail renews at 24), but proxies in front of servers and middleboxes that look at the
    // stream end sessions that carry no client data well before that, and keepalive probes carry
    // none; a renewal every 9 minutes costs one round trip and also proves the server still
    // answers.
    int renew_ms = 9 * 60 * 1000;
    // A reply that is awaited (the renewal's tagged OK, the count, the rest of a line already
    // begun) comes within this, as a check's does, or the connection counts as dead.
    int answer_ms = kCheckSeconds * 1000;
    // Connecting, TLS, the greeting, the login and EXAMINE together take no longer than this.
    int open_ms = 60 * 1000;
    // At most one read of the count this often: changes that come while one is read or within
    // this after it fold into the one next read. An IDLE that the server ends sooner than this
    // after its start is begun again only after a pause (first_pause_ms, growing).
    int fold_ms = 1000;
    // Untagged responses in one second beyond this are a flood: the session ends, with the
    // pause of a lost one.
    int flood_lines = 500;
    // The pause after a lost session: the first, doubled after each loss up to the longest,
    // back to the first after a session that lasted.
    int first_pause_ms = 2 * 1000;
    int longest_pause_ms = 5 * 60 * 1000;
    int lasting_ms = 5 * 60 * 1000;
    // TCP keepalive: the first probe after this much silence, then one every interval; after
    // `count` unanswered ones the connection is dead (2 minutes in all).
    int keep_idle_s = 60;
    int keep_interval_s = 15;
    int keep_count = 4;
};
PushTimes push_times();
// For tests: the times of the next watcher started.
void set_push_times(const PushTimes& times);

// Window thread. Starts the watcher when a connection file stands beside yotra33.ini (nothing
// without one); it watches while the latest account is IMAP with push and parks otherwise.
// hwnd receives its counts and requests.
void start_push_watcher(HWND hwnd);
// The program's end: the watcher ends at once, wherever it waits.
void stop_push_watcher();
// The window took a request: the next one may be posted (one in the queue at a time). The
// watcher asks for a check only where the server would not count on its session.
void push_request_taken();
// The machine woke from a suspend, or the account changed: the watcher's session is not
// trusted any more; it ends it and opens one on the latest account at once (or parks, when
// that account has no push).
void push_reconnect();

// Probe thread, once a check's outcome is known: a login that succeeded lets the watcher log
// in; a refused one ends the watcher's session (LOGOUT) and keeps it away until the next that
// succeeds.
void push_check_outcome(CheckOutcome::Kind kind);

// What the watcher does now, for tests.
enum class PushStage {
    off,            // no watcher
    awaiting_login, // no check has logged in since the start or the last refusal
    opening,        // connecting and logging in: `opening` tells where it waits
    idling,         // in IDLE
    renewing,       // DONE sent, its OK awaited
    counting,       // the unread count asked for on the session, its reply awaited
    pausing,        // after a lost session
    stayed_away,    // the server offers no IDLE: until the machine wakes from a suspend
    no_push,        // the latest account has none (not IMAP, or push = no): until push_reconnect
};
struct PushState {
    PushStage stage = PushStage::off;
    CheckStage opening = CheckStage::looking_up;
    int sessions = 0; // sessions that reached IDLE
    int asked = 0;    // checks asked for (where the server would not count)
    int changes = 0;  // responses that told of a change in the mailbox
    int reads = 0;    // counts asked for on the session
    int shown = 0;    // counts published (the others came while a check ran)
    bool due = false; // a change waits for its read
    // Waits begun that only a grant, a wake from a suspend or the end can end (awaiting_login,
    // stayed_away): once it is counted in one of those stages, the watcher stays until told.
    int parked = 0;
    std::vector<int> pauses;      // the first pauses after lost sessions, in ms, in order
    std::vector<int> idle_pauses; // the first pauses after IDLEs the server ended at once
};
PushState push_state();
