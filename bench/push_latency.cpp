// The time from a message delivered into a Dovecot mailbox to the notifier's window showing
// the new count, next to the time the same delivery takes to be counted by a minimal IMAP client
// in IDLE that counts on its own session (idle_client.h), both watching the same mailbox in the same run. The
// notifier runs whole on the headless desktop with -t=600, so no tick of its interval can be what counted;
// "shown" is the moment the desktop is handed the window's raster painted after the new count was published
// (the same raster the X desktop would show).
//
// Then the logins: the Dovecot log's logins are counted before and after the deliveries, and
// again around a mailbox that changes every 100 ms for BURST_SECONDS (a delivery each time),
// beside what a check per change would have cost (one login per change).
//
//   bench_push_latency DELIVERIES [BURST_SECONDS]     (default 60; 0 leaves the burst out)
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "core/globals.h"
#include "core/main.h"
#include "core/status.h"
#include "dovecot_server.h"
#include "headless/headless.h"
#include "idle_client.h"
#include "pmcore/state.h"
#include "probe/push_watcher.h"
#include "resources.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserName = "alice";
constexpr const char* kPassword = "bench-pw"; // the bench server's own account; nothing real

[[noreturn]] void give_up(const char* what)
{
    std::fprintf(stderr, "bench_push_latency: %s\n", what);
    std::exit(1);
}

// Polls finely: the figures are milliseconds, the poll costs microseconds.
Clock::time_point wait_until(const std::function<bool()>& condition, const char* what)
{
    const auto limit = Clock::now() + 20s;
    while (!condition()) {
        if (Clock::now() > limit) {
            give_up(what);
        }
        std::this_thread::sleep_for(50us);
    }
    return Clock::now();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* label, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%s median_ms=%.1f worst_ms=%.1f best_ms=%.1f n=%zu\n", label, times[times.size() / 2],
                times.back(), times.front(), times.size());
}

// Every login the server took so far (checks, the watcher and the reference client alike).
int logins(const pop3::DovecotServer& server)
{
    const std::string log = server.wait_for_log("", 0ms);
    int count = 0;
    for (std::size_t at = log.find("Login: user=<"); at != std::string::npos;
         at = log.find("Login: user=<", at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const int deliveries = argc > 1 ? std::atoi(argv[1]) : 0;
    const int burst_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (deliveries <= 0 || burst_seconds < 0) {
        std::fprintf(stderr, "usage: bench_push_latency DELIVERIES [BURST_SECONDS]\n");
        return 2;
    }
    if (pop3::DovecotServer::binary().empty() || !pop3::DovecotServer::imap_available()) {
        give_up("Dovecot with its IMAP server is not installed");
    }
    const std::vector<std::string> messages = {"Subject: one\r\n\r\nfirst\r\n",
                                               "Subject: two\r\n\r\nsecond\r\n"};
    pop3::DovecotServer server(kUserName, kPassword, messages, pop3::Services::pop3_and_imap);
    if (!server.ready()) {
        give_up(server.problem().c_str());
    }
    const sockaddr_in imap = server.imap_address();

    pmcore::reset_state();
    reset_globals();
    bind_yotra_resources();
    char name[] = "/tmp/yotra-push-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    std::filesystem::current_path(folder);
    write_settings_file(kSettingsFile, imap, kUserName, kPassword);
    std::string error;
    if (!write_connection_file(
            kConnectionFile,
            {true, kUserName, "127.0.0.1", Security::none, "", Protocol::imap, kDefaultMailbox}, &error)) {
        give_up(error.c_str());
    }
    auto desktop = std::make_unique<headless::Desktop>();
    std::atomic<bool> ended{false};
    std::thread program([&] {
        char program_name[] = "yotra";
        char interval[] = "-t=600";
        char* args[] = {program_name, interval, nullptr};
        yotra_main(2, args);
        ended = true;
    });
    wait_until([&] { return desktop->opened(); }, "the program did not start");
    desktop->advance(2000);
    wait_until([] { return nolp_on == 0; }, "the first check did not end");
    desktop->advance(2000);
    wait_until([&] { return desktop->frame() && desktop->frame()->presents > 0; },
               "the window was not shown");
    wait_until([] { return push_state().stage == PushStage::idling; }, "the watcher did not reach IDLE");

    IdleClient reference(ntohs(imap.sin_port), kUserName, kPassword);
    if (!reference.ready()) {
        give_up("the reference client did not reach IDLE");
    }
    // The first check's, the watcher's and the reference client's.
    const int logins_at_rest = logins(server);

    std::vector<double> shown;
    std::vector<double> seen;
    std::vector<double> checks;
    for (int i = 0; i < deliveries; ++i) {
        // Both at rest, and beyond the watcher's fold window (one read a second at most): a
        // delivery alone, not a burst.
        std::this_thread::sleep_for(1200ms);
        wait_until([] { return nolp_on == 0; }, "a check did not end");
        desktop->wait_idle();
        const std::string before = status_copy().string1;
        const int presents = desktop->frame()->presents;
        const auto delivered = Clock::now();
        if (!server.deliver("Subject: new " + std::to_string(i) + "\r\n\r\nnew\r\n")) {
            give_up("the delivery failed");
        }
        // When the check began: the part of the time that is the check's own.
        std::optional<Clock::time_point> began;
        const auto painted = wait_until(
            [&] {
                if (!began && nolp_on != 0) {
                    began = Clock::now();
                }
                return status_copy().string1 != before && desktop->frame()->presents > presents;
            },
            "the window did not show the new count");
        if (began) {
            checks.push_back(ms(painted - *began));
        }
        Clock::time_point at;
        if (!reference.wait_for_exists(static_cast<int>(messages.size()) + i + 1, 20000ms, &at)) {
            give_up("the reference client saw no EXISTS");
        }
        shown.push_back(ms(painted - delivered));
        seen.push_back(ms(at - delivered));
    }
    report("reference_idle_client_saw", seen);
    report("yotra_window_showed", shown);
    if (!checks.empty()) {
        report("of_which_the_check_itself", checks);
    }
    std::sort(seen.begin(), seen.end());
    std::sort(shown.begin(), shown.end());
    std::printf("ratio_of_medians=%.3f ratio_of_worst=%.3f\n",
                shown[shown.size() / 2] / seen[seen.size() / 2], shown.back() / seen.back());
    std::printf("logins_before_the_deliveries=%d (first check, watcher, reference client) "
                "logins_the_%d_deliveries_cost=%d\n",
                logins_at_rest, deliveries, logins(server) - logins_at_rest);
    std::fflush(stdout);

    if (burst_seconds > 0) {
        std::this_thread::sleep_for(1200ms);
        wait_until([] { return nolp_on == 0; }, "a check did not end");
        const int logins_before = logins(server);
        const PushState before = push_state();
        const std::string shown_before = status_copy().string1;
        const auto start = Clock::now();
        int changes = 0;
        for (auto next = start; next < start + std::chrono::seconds(burst_seconds); next += 100ms) {
            std::this_thread::sleep_until(next);
            if (!server.deliver("Subject: burst " + std::to_string(changes) + "\r\n\r\nnew\r\n")) {
                give_up("a delivery of the burst failed");
            }
            ++changes;
        }
        const auto burst_ended = Clock::now();
        // The last change shown: the window's count (the first number of its line) grew by
        // the burst's changes.
        const std::size_t digit = shown_before.find_first_of("0123456789");
        if (digit == std::string::npos) {
            give_up("the window shows no count before the burst");
        }
        const int unread = std::atoi(shown_before.c_str() + digit) + changes;
        const auto last_shown = wait_until(
            [&] {
                return std::string(status_copy().string1).find(std::to_string(unread)) != std::string::npos;
            },
            "the window did not show the burst's last count");
        std::this_thread::sleep_for(2000ms);
        const PushState after = push_state();
        std::printf("burst: %d changes in %.1f s (one every 100 ms); logins %d "
                    "(a check per change: %d); the watcher's counts read %d, shown %d, checks asked %d, "
                    "sessions %d; the last change shown %.0f ms after the burst's end; window: \"%s\"\n",
                    changes, ms(burst_ended - start) / 1000, logins(server) - logins_before, changes,
                    after.reads - before.reads, after.shown - before.shown, after.asked - before.asked,
                    after.sessions - before.sessions, ms(last_shown - burst_ended),
                    std::string(status_copy().string1).c_str());
        std::fflush(stdout);
    }

    desktop->close_from_window_list();
    while (!ended) {
        desktop->advance(1000, 1s);
    }
    program.join();
    desktop.reset();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
