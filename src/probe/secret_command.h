// The account's secret at each check: the password of yotra33.ini, or the first line a command
// prints (a keyring's lookup, a password manager, an OAuth2 helper that prints a fresh access
// token), as the connection file's password-command names it. The command runs without a shell,
// in a process group of its own, with a bounded time and output; its standard error is kept for
// the message that says why it failed. The secret lives only in a buffer that is wiped when it
// goes, never in a log, a message or any environment.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/account_record.h"
#include "probe/wiped_text.h"

// How long a password command may take: well inside the check's 15 seconds, so that a hanging
// command ends with its own clear reason before the watchdog ends the whole check.
inline constexpr int kSecretCommandMilliseconds = 10000;
// How long output is still read after the command has ended, from children of its own that
// hold its pipes: what it printed before its end is in the pipe by then.
inline constexpr int kSecretGraceMilliseconds = 100;
// What it may print: an access token is a few KiB at most.
inline constexpr std::size_t kSecretOutputLimit = 64 * 1024;
// The longest secret taken: far beyond any real password or token, short enough for one
// command line of the protocols.
inline constexpr std::size_t kSecretLimit = 16 * 1024;

// The time limit the next commands run with; kSecretCommandMilliseconds unless a test lowers it.
extern std::atomic<int> secret_command_milliseconds;

struct SecretResult {
    enum class Result {
        taken,  // `secret` holds it
        failed, // `reason` says why; nothing was sent anywhere
        ended,  // the thread was killed while the command ran (the command is gone too)
    };
    Result result = Result::failed;
    std::unique_ptr<WipedText> secret; // taken: the secret and a terminating zero byte
    std::string reason;                // failed: e.g. "exited with status 1: No such secret"
    std::string source;                // "password from yotra33.ini", "token from the command `...`"

    bool taken() const { return result == Result::taken; }
    const char* text() const { return secret != nullptr ? secret->data() : ""; }
};

// Runs `command` (split_command's words, looked up in PATH) and takes the first line it prints
// once it has ended. A program that another user could have changed is not run (see
// common/owner_check.h). Every wait also watches the calling thread's kill descriptor: a kill
// or the time limit ends the command's whole process group at once and reaps it; so does its
// end, once its output is read, for what it left running; and so does the end of the program,
// however it ends, for a command still running then.
SecretResult run_secret_command(const std::string& command);

// Why the program that `command` would run is refused (see run_secret_command), for a setup
// that stores the command; empty when it is trusted, or when there is no such program yet.
std::string untrusted_command_program(const std::string& command);

// The file a command's first word runs: the word when it holds a slash, else the first
// executable of that name in PATH; empty when there is none. For another command run by these
// rules (the notification's open-command).
std::string command_program(const std::string& name);

// Why the program that `command` would run cannot be found now ("secret-tool is not found in
// PATH", "/opt/bin/token does not exist"), for a warning at setup: it may be installed later.
// Empty when it is there (or the command cannot be split; the setup refuses that anyway).
std::string missing_command_program(const std::string& command);

// The secret for a login with setting: from its password command when it names one, else a copy
// of stored_pass. The push watcher and the checks ask here alike.
SecretResult obtain_secret(const AccountRecord& setting, const char* stored_pass);

// Where the secret of setting comes from, as --check says it: "password from yotra33.ini",
// "password from the command `...`" or "token from the command `...`".
std::string secret_source(const AccountRecord& setting);
