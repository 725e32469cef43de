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
#include "pm/dos.h"
#include "probe/outcome_table.h"
#include "probe/secret_command.h"
#include "probe/socket.h"

namespace {

using Kind = ModernOutcome::Kind;

// What the check thread and the waiting main thread share.
struct Run {
    ModernTarget target;
    ConnectionSetting setting; // where the secret comes from
    const char* stored_pass = "";
    std::atomic<ModernStage> stage{ModernStage::looking_up};
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    ModernOutcome outcome;
};

void check_thread(void* arg)
{
    auto* run = static_cast<Run*>(arg);
    // The secret as each check of yotra obtains it, on this thread, so that the time limit's
    // kill ends a hanging command too.
    run->stage = ModernStage::secret;
    ModernOutcome outcome;
    const SecretResult secret = obtain_secret(run->setting, run->stored_pass);
    if (secret.taken()) {
        run->target.pass = secret.text();
        run->target.auth = run->setting.auth;
        const int sock = open_socket();
        outcome = modern_conversation(sock, run->target);
        close_socket(sock);
    } else {
        outcome.kind = secret.result == SecretResult::Result::ended ? Kind::ended : Kind::secret_failed;
        outcome.reason = secret.reason;
        outcome.stage = ModernStage::secret;
    }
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

CheckVerdict check_verdict(const ModernOutcome& o, const CheckedAccount& account)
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
    run.target.stage = &run.stage;
    run.target.address = server;
    run.target.user = user;
    run.stored_pass = pass;
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &server.sin_addr, dotted, sizeof dotted);
    const int port = ntohs(server.sin_port);
    std::string host = dotted;
    std::string mode = "the conversation of yotra33.ini alone (no " + std::string(kConnectionFile) + ")";
    if (with_file) {
        run.target.security = read.setting.security;
        run.target.host = read.setting.host;
        run.target.cafile = read.setting.cafile;
        run.target.protocol = read.setting.protocol;
        run.target.mailbox = read.setting.mailbox;
        run.setting = read.setting;
        host = read.setting.host;
        if (read.setting.protocol == Protocol::imap) {
            mode = read.setting.security == Security::tls        ? "IMAP over TLS"
                   : read.setting.security == Security::starttls ? "IMAP with STARTTLS"
                                                                 : "IMAP without TLS";
            mode += ", mailbox " + printable(read.setting.mailbox);
        } else {
            mode = read.setting.security == Security::tls        ? "POP3 over TLS"
                   : read.setting.security == Security::starttls ? "POP3 with STLS"
                                                                 : "POP3 without TLS";
        }
    }
    std::printf("checking %s at %s port %d: %s\n", user, host.c_str(), port, mode.c_str());
    if (!run.target.cafile.empty()) {
        std::printf("trusting, besides the system's authorities, those in %s (cafile in %s)\n",
                    run.target.cafile.c_str(), kConnectionFile);
    }
    // Said only where the file names a command: an account of yotra33.ini alone reads as before.
    if (!run.setting.password_command.empty()) {
        std::printf("%s (password-command in %s)\n", printable(secret_source(run.setting)).c_str(),
                    kConnectionFile);
    }
    std::fflush(stdout);

    const TID tid = _beginthread(check_thread, nullptr, 65536, &run);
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
    const CheckVerdict v = check_verdict(
        run.outcome, {host, with_file, run.target.security, run.target.protocol, run.target.mailbox});
    std::fputs(v.text.c_str(), stdout);
    return v.status;
}
