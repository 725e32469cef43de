#include "probe/push_watcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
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
    std::atomic<int> parked{0};
    std::vector<int> pauses; // under mu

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
    refused,   // the login was refused or is not possible
    no_idle,   // the server offers no IDLE
    lost,      // the connection broke, timed out, or the server ended it
    reconnect, // the machine woke: connect again at once
};

End lost_or_ended()
{
    return DosQueryKilled() ? End::ended : End::lost;
}

// One response while the session is in IDLE or leaving it; false when the session is over.
bool take_response(ImapSession& session, Shared& s, End* end)
{
    if (!session.read()) {
        *end = lost_or_ended();
        return false;
    }
    const std::string& text = session.line().text;
    if (reports_change(text)) {
        ask_for_check(s);
    } else if (parse_imap_response(text).word == "BYE") {
        *end = End::lost;
        return false;
    }
    return true;
}

// Rounds of IDLE until the session ends. The watcher stays in IDLE after a change: the check
// runs on a connection of its own, and leaving IDLE would only open a gap.
End idle(ImapSession& session, Shared& s, bool ask_when_idling)
{
    const PushTimes& t = s.times;
    for (;;) {
        set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.answer_ms));
        session.command("IDLE");
        End end = End::lost;
        for (;;) {
            if (!take_response(session, s, &end)) {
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
        if (s.stage != PushStage::idling) {
            ++s.sessions;
            s.stage = PushStage::idling;
            // Changes made while no session watched are told by a check now.
            if (ask_when_idling) {
                ask_for_check(s);
                ask_when_idling = false;
            }
        }
        const std::uint64_t renew_at = monotonic_ms() + static_cast<std::uint64_t>(t.renew_ms);
        bool renew = false;
        bool server_ended = false;
        while (!renew) {
            set_wait_deadline(0);
            const std::uint64_t now = monotonic_ms();
            if (now >= renew_at) {
                break;
            }
            switch (wait_readable(session.socket(), s.wake_fd, static_cast<int>(renew_at - now))) {
            case Readiness::ended:
                return End::ended;
            case Readiness::timed_out:
                renew = true;
                break;
            case Readiness::woken:
                if (take_wake(s)) {
                    return End::reconnect;
                }
                break;
            case Readiness::ready: {
                // The rest of a line that began is due at once.
                set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.answer_ms));
                if (!take_response(session, s, &end)) {
                    return end;
                }
                const ImapResponse r = parse_imap_response(session.line().text);
                if (r.kind == ImapResponse::Kind::tagged) {
                    // The server ended IDLE on its own: OK begins the next round.
                    if (r.tag != session.tag() || r.word != "OK") {
                        return End::lost;
                    }
                    server_ended = true;
                    renew = true;
                }
                break;
            }
            }
        }
        if (server_ended) {
            continue;
        }
        // The renewal: a connection that does not answer it in time is dead, even when TCP
        // still holds it (a server that stopped answering).
        s.stage = PushStage::renewing;
        set_wait_deadline(monotonic_ms() + static_cast<std::uint64_t>(t.answer_ms));
        session.send("DONE\r\n");
        for (;;) {
            if (!take_response(session, s, &end)) {
                return end;
            }
            const ImapResponse r = parse_imap_response(session.line().text);
            if (r.kind == ImapResponse::Kind::tagged) {
                if (r.tag != session.tag() || r.word != "OK") {
                    return End::lost;
                }
                break;
            }
        }
        s.stage = PushStage::idling;
    }
}

// One session: from the connection to its end.
End session_once(Shared& s, bool ask_when_idling)
{
    const PushTimes& t = s.times;
    s.stage = PushStage::opening;
    CheckTarget target = check_target(account_record, server);
    target.stage = &s.opening;
    SecretResult secret = take_login(target, account_record, user, pass);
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
    const End end = idle(session, s, ask_when_idling);
    if (end == End::no_idle) {
        session.log_out();
    }
    return DosQueryKilled() ? End::ended : end;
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
    while (!may_log_in(s)) {
        s.stage = PushStage::awaiting_login;
        ++s.parked;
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
    bool was_lost = false;
    for (;;) {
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
            break;
        case End::no_idle:
            s.stage = PushStage::stayed_away;
            for (bool woke = false; !woke;) {
                ++s.parked;
                if (wait_readable(-1, s.wake_fd, -1) == Readiness::ended) {
                    return;
                }
                woke = take_wake(s);
            }
            break;
        case End::reconnect:
            was_lost = true;
            pause = s.times.first_pause_ms;
            break;
        case End::lost:
            // Whatever changes while no session stands is told by a check once one does.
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
    if (!account_record.present || account_record.protocol != Protocol::imap || !account_record.push) {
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
        current->refused_at = current->grants;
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
        state.parked = current->parked;
        std::lock_guard shared(current->mu);
        state.pauses = current->pauses;
    }
    return state;
}
