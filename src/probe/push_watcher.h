// The push watcher of an IMAP account: a connection of its own that sits in IDLE (RFC 2177) on
// the account's mailbox and, whenever the server reports a change there, asks the window for
// its ordinary check (WM_USER_CHECK_NOW). It never publishes or paints: the checks do, on their
// own schedule as before, so a watcher that fails costs speed and nothing else.
//
// It logs in only after a check has logged in, and a refused login (its own or a check's)
// keeps it away until a check logs in again: a wrong password costs no more attempts than
// without it. Each wait is bounded (PushTimes) and ends at once when the program ends.
#pragma once

#include <cstdint>
#include <vector>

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
    // A reply that is awaited (the renewal's tagged OK, the rest of a line already begun) comes
    // within this, or the connection counts as dead.
    int answer_ms = 30 * 1000;
    // Connecting, TLS, the greeting, the login and EXAMINE together take no longer than this.
    int open_ms = 60 * 1000;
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

// Window thread. Starts the watcher for the connection file's IMAP account (nothing for any
// other account); hwnd receives its requests.
void start_push_watcher(HWND hwnd);
// The program's end: the watcher ends at once, wherever it waits.
void stop_push_watcher();
// The window took a request: the next one may be posted (one in the queue at a time).
void push_request_taken();
// The machine woke from a suspend: the watcher's connection is not trusted any more; it
// connects again at once.
void push_reconnect();

// Probe thread, once a check's outcome is known: a login that succeeded lets the watcher log
// in; a refused one keeps it away until the next that succeeds.
void push_check_outcome(CheckOutcome::Kind kind);

// What the watcher does now, for tests.
enum class PushStage {
    off,            // no watcher
    awaiting_login, // no check has logged in since the start or the last refusal
    opening,        // connecting and logging in: `opening` tells where it waits
    idling,         // in IDLE
    renewing,       // DONE sent, its OK awaited
    pausing,        // after a lost session
    stayed_away,    // the server offers no IDLE: until the machine wakes from a suspend
};
struct PushState {
    PushStage stage = PushStage::off;
    CheckStage opening = CheckStage::looking_up;
    int sessions = 0; // sessions that reached IDLE
    int asked = 0;    // checks asked for
    // Waits begun that only a grant, a wake from a suspend or the end can end (awaiting_login,
    // stayed_away): once it is counted in one of those stages, the watcher stays until told.
    int parked = 0;
    std::vector<int> pauses; // the first pauses after lost sessions, in ms, in order
};
PushState push_state();
