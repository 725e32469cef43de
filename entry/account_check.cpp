#include "account_check.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "core/limits.h"
#include "core/text.h"
#include "pm/dos.h"
#include "probe/check_run.h"
#include "probe/check_target.h"
#include "probe/desktop_notice.h"
#include "probe/outcome_table.h"
#include "probe/secret_command.h"

namespace {

using Kind = CheckOutcome::Kind;

// What the check thread and the waiting main thread share.
struct Run {
    CheckTarget target;
    AccountRecord account; // where the secret comes from
    const char* user = "";
    const char* stored_pass = "";
    std::atomic<CheckStage> stage{CheckStage::looking_up};
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    CheckOutcome outcome;
};

// The check as each check of yotra runs it, the secret taken on this thread too, so that the
// time limit's kill ends a hanging command as well.
void check_thread(void* arg)
{
    auto* run = static_cast<Run*>(arg);
    CheckOutcome outcome = run_check(run->target, run->account, run->user, run->stored_pass);
    std::lock_guard lock(run->mu);
    run->outcome = std::move(outcome);
    run->done = true;
    run->ended.notify_all();
}

int fail(const std::string& message, int status)
{
    std::fprintf(stderr, "yotra-account: %s\n", message.c_str());
    return status;
}

} // namespace

CheckVerdict check_verdict(const CheckOutcome& o, const AccountRecord& account)
{
    OutcomeRow row = outcome_row(o, account);
    return {std::move(row.verdict), row.status};
}

int run_account_check(const std::vector<std::string>& args)
{
    if (!args.empty()) {
        return fail("--check takes no further arguments: it checks the account in the current folder", 2);
    }
    sockaddr_in server{};
    char user[kTextSize] = {};
    char pass[kTextSize] = {};
    if (!read_settings_file(kSettingsFile, server, user, pass)) {
        return fail(std::string("no ") + kSettingsFile +
                        " in the current folder: store an account first (yotra-account HOST PORT USER)",
                    2);
    }
    const ConnectionRead read = read_connection_file(kConnectionFile);
    if (read.result == ConnectionRead::Result::malformed) {
        explicit_bzero(pass, sizeof pass);
        return fail(read.error, 2);
    }
    const bool with_file = read.result == ConnectionRead::Result::read;
    if (with_file && read.setting.user != user) {
        explicit_bzero(pass, sizeof pass);
        return fail(std::string(kConnectionFile) + " was written for the user \"" + read.setting.user +
                        "\", not for the account in " + kSettingsFile,
                    2);
    }

    Run run;
    if (with_file) {
        run.account = read.setting;
    }
    run.target = check_target(run.account, server);
    run.target.stage = &run.stage;
    run.user = user;
    run.stored_pass = pass;
    // The account as the verdicts name it: its server as the user knows it.
    AccountRecord shown = run.account;
    shown.host = server_name(run.account, server);
    std::string mode = mode_name(run.account);
    if (!with_file) {
        mode += " (no " + std::string(kConnectionFile) + ")";
    } else if (run.account.protocol == Protocol::imap) {
        mode += ", mailbox " + printable(run.account.mailbox);
    }
    if (with_file && local_protocol(run.account.protocol)) {
        std::printf("checking %s: %s\n", user, printable(mode).c_str());
    } else {
        std::printf("checking %s at %s port %d: %s\n", user, shown.host.c_str(), ntohs(server.sin_port),
                    mode.c_str());
    }
    if (!run.target.cafile.empty()) {
        std::printf("trusting, besides the system's authorities, those in %s (cafile in %s)\n",
                    run.target.cafile.c_str(), kConnectionFile);
    }
    // Said only where the file names a command: an account of yotra33.ini alone reads as before.
    if (!run.account.password_command.empty()) {
        std::printf("%s (password-command in %s)\n", printable(secret_source(run.account)).c_str(),
                    kConnectionFile);
    }
    std::fflush(stdout);

    const TID tid = _beginthread(check_thread, nullptr, kThreadStack, &run);
    if (tid == static_cast<TID>(-1)) {
        explicit_bzero(pass, sizeof pass);
        return fail("cannot start the check", 1);
    }
    {
        std::unique_lock lock(run.mu);
        if (!run.ended.wait_for(lock, std::chrono::seconds(kCheckSeconds), [&] { return run.done; })) {
            // Every wait of the check watches its kill descriptor: it returns at once.
            DosKillThread(tid);
            run.ended.wait(lock, [&] { return run.done; });
            run.outcome.kind = Kind::ended;
            run.outcome.stage = run.stage.load();
        }
    }
    explicit_bzero(pass, sizeof pass);
    const CheckVerdict v = check_verdict(run.outcome, shown);
    std::fputs(v.text.c_str(), stdout);
    // Said only for an account that asks for notifications; it decides nothing of the status.
    if (run.account.notify) {
        std::string service;
        std::string reason;
        if (notification_service(&service, &reason)) {
            std::printf("notifications: shown by %s\n", service.c_str());
        } else {
            std::printf("notifications: no notification service answers (%s): nothing will be shown\n",
                        printable(reason).c_str());
        }
    }
    return v.status;
}
