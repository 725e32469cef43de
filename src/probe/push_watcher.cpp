#include "probe/push_watcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/account_record.h"
#include "core/globals.h"
#include "core/limits.h"
#include "nolp.h"
#include "pm/pm.h"
#include "probe/check_target.h"
#include "probe/imap_reply.h"
#include "probe/imap_session.h"
#include "probe/publish.h"
#include "probe/secret_command.h"
#include "probe/socket.h"
#include "probe/tls_session.h"

namespace {

using Kind = CheckOutcome::Kind;

constexpr TID kNoThread = static_cast<TID>(-1);

// What the watcher shares with the window and the checks. The watcher's thread holds it as
// long as it runs, so that a request made while it ends reaches a valid descriptor.
struct Shared {
    HWND hwnd = 0;
    PushTimes times;
    std::mutex mu;
    int wake_fd = -1;             // readable when a grant or a reconnect request came
    std::uint64_t grants = 0;     // check logins that succeeded
    std::uint64_t refused_at = 0; // grants when a login was last refused
    bool reconnect = false;       // the machine woke: connect again
    std::atomic<PushStage> stage{PushStage::awaiting_login};
    std::atomic<CheckStage> opening{CheckStage::looking_up};
    std::atomic<int> sessions{0};
    std::atomic<int> asked{0};
    std::atomic<int> reads{0};
    std::atomic<int> changes{0};
    std::atomic<bool> due{false}; // a change that no read has counted yet
    std::atomic<int> shown{0};
    std::atomic<int> parked{0};
    std::vector<int> pauses;      // under mu
    std::vector<int> idle_pauses; // under mu

    ~Shared()
    {
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }
    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

// The pauses a state remembers: enough to show how they grow.
constexpr std::size_t kPausesKept = 16;

std::mutex current_mu;
std::shared_ptr<Shared> current;
TID watcher = kNoThread;
PushTimes configured;
// A request waits in the window's queue: later ones until it is taken add nothing.
std::atomic<bool> request_queued{false};

// The watcher's login takes the account's secret from where the check takes it (the password
// command, when the connection file names one), for this login only.
bool may_log_in(Shared& s)
{
    std::lock_guard lock(s.mu);
    return s.grants > s.refused_at;
}

void refuse(Shared& s)
{
    std::lock_guard lock(s.mu);
    s.refused_at = s.grants;
}

// Empties the wake descriptor; whether a reconnect was asked for since the last call.
bool take_wake(Shared& s)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s.wake_fd, &count, sizeof count);
    std::lock_guard lock(s.mu);
    return std::exchange(s.reconnect, false);
}

void ask_for_check(Shared& s)
{
    if (DosQueryKilled()) {
        return;
    }
    ++s.asked;
    if (!request_queued.exchange(true) && !WinPostMsg(s.hwnd, WM_USER_CHECK_NOW, nullptr, nullptr)) {
        request_queued = false;
    }
}

// A response in IDLE that says the mailbox changed (RFC 9051 7.4, RFC 7162 3.2.10): a message
// came or went, or its flags changed.
bool reports_change(const std::string& text)
{
    const ImapResponse r = parse_imap_response(text);
    if (r.kind != ImapResponse::Kind::untagged) {
        return false;
    }
    if (r.word == "VANISHED") {
        return true;
    }
    // "* <n> EXISTS", "* <n> RECENT", "* <n> EXPUNGE", "* <n> FETCH (FLAGS ...)"
    const std::size_t second = text.find(' ', 2);
    if (second == std::string::npos || text.find_first_not_of("0123456789", 2) != second) {
        return false;
    }
    const std::string word = parse_imap_response("* " + text.substr(second + 1)).word;
    return word == "EXISTS" || word == "RECENT" || word == "EXPUNGE" || word == "FETCH";
}

enum class End {
    ended,     // the program ends
    refused,   // the login was refused or is not possible, or a check's was since
    no_idle,   // the server offers no IDLE
    no_push,   // the latest account has no push
    lost,      // the connection broke, timed out, flooded, or the server ended it
    reconnect, // the machine woke or the account changed: connect again at once
};

End lost_or_ended()
{
    return DosQueryKilled() ? End::ended : End::lost;
}

bool has_push(const AccountRecord& account)
{
    return account.present && account.protocol == Protocol::imap && account.push;
}

// What a session knows between its rounds of IDLE.
struct Round {
    std::uint64_t next_read = 0;   // no read before this (monotonic ms)
    std::uint64_t second_from = 0; // the flood's count: untagged lines since then
    int lines = 0;
};

// One more untagged line; true when they come as a flood.
bool flooded(const Shared& s, Round& w)
{
    const std::uint64_t now = monotonic_ms();
    if (now - w.second_from >= 1000) {
        w.second_from = now;
        w.lines = 0;
    }
    return ++w.lines > s.times.flood_lines;
}

// One response while the session is in IDLE or leaving it; false when the session is over. A
// change is noted, not acted on: the caller reads the count when it is due.
bool take_response(ImapSession& session, Shared& s, Round& w, End* end)
{
    if (!session.read()) {
        *end = lost_or_ended();
        return false;
    }
    const std::string& text = session.line().text;
    const ImapResponse r = parse_imap_response(text);
    if (r.kind != ImapResponse::Kind::untagged) {
        return true;
    }
    if (r.word == "BYE" || flooded(s, w)) {
        *end = End::lost;
        return false;
    }
    if (reports_change(text)) {
        ++s.changes;
        s.due = true;
    }
    return true;
}

// The tagged reply to the last command, the responses before it taken; false when the session
// is over (also when the reply is not OK).
bool await_ok(ImapSession& session, Shared& s, Round& w, End* end)
{
    set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(s.times.answer_ms));
    for (;;) {
        if (!take_response(session, s, w, end)) {
            return false;
        }
        const ImapResponse r = parse_imap_response(session.line().text);
        if (r.kind == ImapResponse::Kind::tagged) {
            if (r.tag != session.tag() || r.word != "OK") {
                *end = End::lost;
                return false;
            }
            return true;
        }
    }
}

// The unread count on the session, shown as a check's; nothing when the session goes on.
std::optional<End> read_count(ImapSession& session, Shared& s, const AccountRecord& account, Round& w)
{
    const std::uint64_t began = monotonic_ms();
    s.due = false;
    w.next_read = began + static_cast<std::uint64_t>(s.times.fold_ms);
    s.stage = PushStage::counting;
    set_wait_deadline(began + static_cast<std::uint64_t>(s.times.answer_ms));
    bool flood = false;
    const CheckOutcome o = session.unseen([&](const std::string& text) {
        // A change told while the count is read may have come after it: one more read.
        if (reports_change(text)) {
            ++s.changes;
            s.due = true;
        }
        flood = flood || flooded(s, w);
    });
    if (o.kind != Kind::counted && o.kind != Kind::no_count) {
        return lost_or_ended();
    }
    if (flood) {
        return End::lost;
    }
    ++s.reads;
    if (o.kind == Kind::no_count) {
        // The server would not count on this session: the check counts on its own.
        ask_for_check(s);
    } else if (publish_watched_count(o, account, s.hwnd)) {
        ++s.shown;
    }
    return std::nullopt;
}

// Waits ms outside IDLE (after an IDLE the server ended at once), taking what the server sends;
// false when the session is over. Ends early on a refused check, which the caller then sees.
bool pause_in_session(ImapSession& session, Shared& s, Round& w, int ms, End* end)
{
    const std::uint64_t until = monotonic_ms() + static_cast<std::uint64_t>(ms);
    for (;;) {
        set_wait_deadline(0);
        const std::uint64_t now = monotonic_ms();
        if (now >= until) {
            return true;
        }
        switch (wait_readable(session.socket(), s.wake_fd, static_cast<int>(until - now))) {
        case Readiness::ended:
            *end = End::ended;
            return false;
        case Readiness::timed_out:
            return true;
        case Readiness::woken:
            if (take_wake(s)) {
                *end = End::reconnect;
                return false;
            }
            if (!may_log_in(s)) {
                return true;
            }
            break;
        case Readiness::ready:
            set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(s.times.answer_ms));
            if (!take_response(session, s, w, end)) {
                return false;
            }
            if (parse_imap_response(session.line().text).kind != ImapResponse::Kind::untagged) {
                *end = End::lost;
                return false;
            }
            break;
        }
    }
}

// Why a round of IDLE ends.
enum class Leave {
    read,    // a change is due to be counted
    renew,   // the renewal's time came
    server,  // the server ended IDLE with OK
    refused, // a check's login was refused meanwhile
};

// Rounds of IDLE until the session ends, the count read between them whenever a change is due.
// With count_first, the count is read before the first round (changes may have come while no
// session watched).
End idle(ImapSession& session, Shared& s, const AccountRecord& account, bool count_first)
{
    const PushTimes& t = s.times;
    Round w;
    s.due = count_first;
    int quick_pause = t.first_pause_ms;
    bool stood = false;
    End end = End::lost;
    for (;;) {
        if (!may_log_in(s)) {
            // A check was refused: the password changed, and this session ends with it.
            session.log_out();
            return End::refused;
        }
        if (s.due && monotonic_ms() >= w.next_read) {
            if (const std::optional<End> over = read_count(session, s, account, w)) {
                return *over;
            }
        }
        set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.answer_ms));
        session.command("IDLE");
        for (;;) {
            if (!take_response(session, s, w, &end)) {
                return end;
            }
            const ImapResponse r = parse_imap_response(session.line().text);
            if (r.kind == ImapResponse::Kind::continuation) {
                break;
            }
            if (r.kind == ImapResponse::Kind::tagged) {
                // IDLE refused although offered: no use trying again on this server.
                const bool refused = r.tag == session.tag() && r.word != "OK";
                return refused ? End::no_idle : End::lost;
            }
        }
        s.stage = PushStage::idling;
        if (!stood) {
            stood = true;
            ++s.sessions;
        }
        const std::uint64_t began = monotonic_ms();
        const std::uint64_t renew_at = began + static_cast<std::uint64_t>(t.renew_ms);
        Leave leave = Leave::renew;
        for (bool waiting = true; waiting;) {
            set_wait_deadline(0);
            const std::uint64_t now = monotonic_ms();
            if (s.due && now >= w.next_read) {
                leave = Leave::read;
                break;
            }
            if (now >= renew_at) {
                leave = Leave::renew;
                break;
            }
            const std::uint64_t until = s.due ? std::min(renew_at, w.next_read) : renew_at;
            switch (wait_readable(session.socket(), s.wake_fd, static_cast<int>(until - now))) {
            case Readiness::ended:
                return End::ended;
            case Readiness::timed_out:
                break;
            case Readiness::woken:
                if (take_wake(s)) {
                    return End::reconnect;
                }
                if (!may_log_in(s)) {
                    leave = Leave::refused;
                    waiting = false;
                }
                break;
            case Readiness::ready: {
                // The rest of a line that began is due at once.
                set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.answer_ms));
                if (!take_response(session, s, w, &end)) {
                    return end;
                }
                const ImapResponse r = parse_imap_response(session.line().text);
                if (r.kind == ImapResponse::Kind::tagged) {
                    // The server ended IDLE on its own: OK begins the next round.
                    if (r.tag != session.tag() || r.word != "OK") {
                        return End::lost;
                    }
                    leave = Leave::server;
                    waiting = false;
                }
                break;
            }
            }
        }
        if (leave == Leave::server) {
            if (monotonic_ms() - began < static_cast<std::uint64_t>(t.fold_ms)) {
                // Ended at once, and maybe so again and again: not at once again.
                {
                    std::lock_guard lock(s.mu);
                    if (s.idle_pauses.size() < kPausesKept) {
                        s.idle_pauses.push_back(quick_pause);
                    }
                }
                s.stage = PushStage::pausing;
                if (!pause_in_session(session, s, w, quick_pause, &end)) {
                    return end;
                }
                quick_pause = std::min(quick_pause * 2, t.longest_pause_ms);
            } else {
                quick_pause = t.first_pause_ms;
            }
            continue;
        }
        quick_pause = t.first_pause_ms;
        // The renewal or the way out of IDLE: a connection that does not answer it in time is
        // dead, even when TCP still holds it (a server that stopped answering). Changes told
        // before its OK are counted by the read that follows.
        s.stage = PushStage::renewing;
        session.send("DONE\r\n");
        if (!await_ok(session, s, w, &end)) {
            return end;
        }
    }
}

// One session: from the connection to its end, on the latest account.
End session_once(Shared& s, bool count_first)
{
    const PushTimes& t = s.times;
    const AccountRecord account = latest_account();
    if (!has_push(account)) {
        return End::no_push;
    }
    s.stage = PushStage::opening;
    CheckTarget target = check_target(account, server);
    target.stage = &s.opening;
    SecretResult secret = take_login(target, account, user, pass);
    if (!secret.taken()) {
        // A command that fails now fails the checks too, which say why: no login until one
        // succeeds again.
        return secret.result == SecretResult::Result::ended || DosQueryKilled() ? End::ended : End::refused;
    }
    const int sock = open_socket();
    struct Closer {
        int sock;
        ~Closer()
        {
            set_wait_deadline(0);
            end_tls(sock);
            close_socket(sock);
        }
    } closer{sock};
    if (sock >= 0) {
        set_keepalive(sock, t.keep_idle_s, t.keep_interval_s, t.keep_count);
    }
    // The lookup is bounded by the resolver's own time-outs; every later wait by this.
    set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.open_ms));
    if (reach_server(sock, target).kind != Kind::reachable) {
        return lost_or_ended();
    }
    ImapSession session(sock, target);
    if (const std::optional<CheckOutcome> failed = session.open()) {
        if (DosQueryKilled()) {
            return End::ended;
        }
        return refused_login(failed->kind) ? End::refused : End::lost;
    }
    // Logged in: the secret is of no further use.
    target.pass = "";
    secret = SecretResult{};
    // The capabilities before the login may differ from those after it (RFC 9051 6.2.3).
    if (!lists_capabilities(session.line().text)) {
        session.command("CAPABILITY");
        if (session.await(false) != ImapSession::Got::tagged) {
            return lost_or_ended();
        }
    }
    if (!session.capabilities().has("IDLE")) {
        session.log_out();
        return DosQueryKilled() ? End::ended : End::no_idle;
    }
    if (const std::optional<CheckOutcome> failed = session.examine()) {
        if (failed->kind == Kind::no_mailbox) {
            session.log_out();
        }
        return lost_or_ended();
    }
    const End end = idle(session, s, account, count_first);
    if (end == End::no_idle) {
        session.log_out();
    }
    return DosQueryKilled() ? End::ended : end;
}

// Waits until push_reconnect; false when the program ends.
bool park(Shared& s, PushStage stage)
{
    s.stage = stage;
    // Counted once: a wake that was not meant for it leaves it where it waits.
    ++s.parked;
    for (bool woke = false; !woke;) {
        if (wait_readable(-1, s.wake_fd, -1) == Readiness::ended) {
            return false;
        }
        woke = take_wake(s);
    }
    return true;
}

// Waits for ms, or less when the machine woke meanwhile; false when the program ends.
bool pause_for(Shared& s, int ms)
{
    s.stage = PushStage::pausing;
    const std::uint64_t end = monotonic_ms() + static_cast<std::uint64_t>(ms);
    for (;;) {
        const std::uint64_t now = monotonic_ms();
        if (now >= end) {
            return true;
        }
        switch (wait_readable(-1, s.wake_fd, static_cast<int>(end - now))) {
        case Readiness::ended:
            return false;
        case Readiness::woken:
            if (take_wake(s)) {
                return true;
            }
            break;
        case Readiness::timed_out:
        case Readiness::ready:
            return true;
        }
    }
}

// Waits until a check has logged in since the last refusal; false when the program ends.
bool await_login(Shared& s)
{
    // Counted once: a refused check wakes it too (to end a session it might hold), and it
    // goes on waiting.
    bool counted = false;
    while (!may_log_in(s)) {
        s.stage = PushStage::awaiting_login;
        if (!counted) {
            ++s.parked;
            counted = true;
        }
        if (wait_readable(-1, s.wake_fd, -1) == Readiness::ended) {
            return false;
        }
        take_wake(s);
    }
    return true;
}

void watch(void* arg)
{
    const std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(arg));
    Shared& s = **holder;
    int pause = s.times.first_pause_ms;
    // Whatever changed while no session stood is counted once one does.
    bool was_lost = false;
    for (;;) {
        if (!has_push(latest_account())) {
            if (!park(s, PushStage::no_push)) {
                return;
            }
            was_lost = true;
            continue;
        }
        if (!await_login(s)) {
            return;
        }
        // A wake that came before this attempt is answered by it.
        take_wake(s);
        const int sessions_before = s.sessions;
        const std::uint64_t began = monotonic_ms();
        const End end = session_once(s, was_lost);
        const bool stood = s.sessions != sessions_before;
        switch (end) {
        case End::ended:
            return;
        case End::refused:
            refuse(s);
            // The check that lets it in again counts.
            was_lost = false;
            break;
        case End::no_idle:
            if (!park(s, PushStage::stayed_away)) {
                return;
            }
            was_lost = true;
            break;
        case End::no_push:
            // Parked at the top of the next round.
            break;
        case End::reconnect:
            was_lost = true;
            pause = s.times.first_pause_ms;
            break;
        case End::lost:
            was_lost = true;
            if (stood && monotonic_ms() - began >= static_cast<std::uint64_t>(s.times.lasting_ms)) {
                pause = s.times.first_pause_ms;
            }
            {
                std::lock_guard lock(s.mu);
                if (s.pauses.size() < kPausesKept) {
                    s.pauses.push_back(pause);
                }
            }
            if (!pause_for(s, pause)) {
                return;
            }
            pause = std::min(pause * 2, s.times.longest_pause_ms);
            break;
        }
    }
}

} // namespace

PushTimes push_times()
{
    std::lock_guard lock(current_mu);
    return configured;
}

void set_push_times(const PushTimes& times)
{
    std::lock_guard lock(current_mu);
    configured = times;
}

void start_push_watcher(HWND hwnd)
{
    // A parked watcher costs its thread alone: an account edited to push later is watched.
    if (!account_record.present) {
        return;
    }
    stop_push_watcher();
    auto s = std::make_shared<Shared>();
    s->hwnd = hwnd;
    s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd < 0) {
        return; // no push: the checks go on as without it
    }
    std::lock_guard lock(current_mu);
    s->times = configured;
    request_queued = false;
    auto* handed = new std::shared_ptr<Shared>(s);
    const TID tid = _beginthread(watch, nullptr, kThreadStack, handed);
    if (tid == kNoThread) {
        delete handed;
        return;
    }
    current = std::move(s);
    watcher = tid;
}

void stop_push_watcher()
{
    std::lock_guard lock(current_mu);
    if (watcher != kNoThread) {
        DosKillThread(watcher);
        watcher = kNoThread;
    }
    current.reset();
}

void push_request_taken()
{
    request_queued = false;
}

void push_reconnect()
{
    std::lock_guard lock(current_mu);
    if (current != nullptr) {
        {
            std::lock_guard state(current->mu);
            current->reconnect = true;
        }
        current->wake();
    }
}

void push_check_outcome(CheckOutcome::Kind kind)
{
    if (DosQueryKilled()) {
        return;
    }
    std::lock_guard lock(current_mu);
    if (current == nullptr) {
        return;
    }
    std::lock_guard state(current->mu);
    if (kind == Kind::counted) {
        ++current->grants;
        current->wake();
    } else if (refused_login(kind)) {
        // Its open session ends too: it would go on while the password it logged in with no
        // longer counts.
        current->refused_at = current->grants;
        current->wake();
    }
}

PushState push_state()
{
    std::lock_guard lock(current_mu);
    PushState state;
    if (current != nullptr) {
        state.stage = current->stage;
        state.opening = current->opening;
        state.sessions = current->sessions;
        state.asked = current->asked;
        state.reads = current->reads;
        state.changes = current->changes;
        state.due = current->due;
        state.shown = current->shown;
        state.parked = current->parked;
        std::lock_guard shared(current->mu);
        state.pauses = current->pauses;
        state.idle_pauses = current->idle_pauses;
    }
    return state;
}
