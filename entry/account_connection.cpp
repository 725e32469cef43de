#include "account_connection.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "probe/desktop_notice.h"
#include "probe/secret_command.h"

namespace {

bool set_mode(ConnectionChoice& choice, Security security, const std::string& option, std::string* error)
{
    if (choice.present) {
        *error = "give only one of --tls, --starttls and --plain (" + option + " after another)";
        return false;
    }
    choice.present = true;
    choice.security = security;
    return true;
}

} // namespace

// Takes the value of `--name VALUE` or `--name=VALUE` at args[i]; false when it is empty or
// missing.
bool take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                std::string& value)
{
    if (args[i] == name) {
        if (i + 1 >= args.size()) {
            return false;
        }
        value = args[++i];
    } else {
        value = args[i].substr(name.size() + 1);
    }
    return !value.empty();
}

bool is_option(const std::string& arg, const std::string& name)
{
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

std::string default_mbox()
{
    if (const char* mail = ::getenv("MAIL"); mail != nullptr && *mail != '\0') {
        return mail;
    }
    const char* user = ::getenv("USER");
    return std::string("/var/mail/") + (user != nullptr ? user : "");
}

// The path of --maildir or --mbox, as the check will find it from any folder. Without one (the
// next word is an option or missing): the user's mbox, for either.
bool take_local_path(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                     std::string& path, std::string* error)
{
    if (args[i] != name) {
        path = args[i].substr(name.size() + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        path = args[++i];
    } else {
        path = default_mbox();
    }
    if (path.empty() || path == "/var/mail/") {
        *error = name + " needs a path (neither MAIL nor USER is set)";
        return false;
    }
    std::error_code failed;
    const std::filesystem::path whole = std::filesystem::absolute(path, failed);
    if (failed) {
        *error = name + ": " + path + " has no absolute path: " + failed.message();
        return false;
    }
    path = whole.lexically_normal().string();
    // "Maildir/" names the folder itself.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return true;
}

bool take_connection_options(std::vector<std::string>& args, ConnectionChoice& choice, std::string* error)
{
    std::vector<std::string> rest;
    bool cafile_given = false;
    bool mailbox_given = false;
    bool command_given = false;
    bool auth_given = false;
    bool no_push = false;
    bool notify_given = false;
    bool open_given = false;
    bool mode_given = false;
    bool imap_given = false;
    const char* local = nullptr; // --maildir or --mbox
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (is_option(a, "--maildir") || is_option(a, "--mbox")) {
            const bool maildir = is_option(a, "--maildir");
            if (local != nullptr) {
                *error = std::string("give only one of --maildir and --mbox, once");
                return false;
            }
            local = maildir ? "--maildir" : "--mbox";
            if (!take_local_path(args, i, local, choice.path, error)) {
                return false;
            }
        } else if (a == "--notify") {
            if (notify_given) {
                *error = "--notify is given twice";
                return false;
            }
            notify_given = true;
            choice.notify = true;
        } else if (is_option(a, "--open-command")) {
            if (open_given) {
                *error = "--open-command is given twice";
                return false;
            }
            open_given = true;
            if (!take_value(args, i, "--open-command", choice.open_command) || choice.open_command.empty()) {
                *error = "--open-command needs a command";
                return false;
            }
        } else if (a == "--no-push") {
            if (no_push) {
                *error = "--no-push is given twice";
                return false;
            }
            no_push = true;
            choice.push = false;
        } else if (a == "--imap") {
            if (choice.protocol == Protocol::imap) {
                *error = "--imap is given twice";
                return false;
            }
            choice.protocol = Protocol::imap;
            imap_given = true;
        } else if (is_option(a, "--mailbox")) {
            if (mailbox_given) {
                *error = "--mailbox is given twice";
                return false;
            }
            mailbox_given = true;
            if (!take_value(args, i, "--mailbox", choice.mailbox)) {
                *error = "--mailbox needs the name of a mailbox";
                return false;
            }
        } else if (is_option(a, "--password-command")) {
            if (command_given) {
                *error = "--password-command is given twice";
                return false;
            }
            command_given = true;
            if (!take_value(args, i, "--password-command", choice.password_command)) {
                *error = "--password-command needs a command";
                return false;
            }
        } else if (is_option(a, "--auth")) {
            if (auth_given) {
                *error = "--auth is given twice";
                return false;
            }
            auth_given = true;
            std::string mechanism;
            take_value(args, i, "--auth", mechanism);
            if (mechanism == "xoauth2") {
                choice.auth = Auth::xoauth2;
            } else if (mechanism == "oauthbearer") {
                choice.auth = Auth::oauthbearer;
            } else if (mechanism == "plain") {
                choice.auth = Auth::plain;
            } else {
                *error = "--auth takes xoauth2, oauthbearer or plain";
                return false;
            }
        } else if (a == "--tls") {
            mode_given = true;
            if (!set_mode(choice, Security::tls, a, error)) {
                return false;
            }
        } else if (a == "--starttls") {
            mode_given = true;
            if (!set_mode(choice, Security::starttls, a, error)) {
                return false;
            }
        } else if (a == "--plain") {
            mode_given = true;
            if (!set_mode(choice, Security::none, a, error)) {
                return false;
            }
        } else if (is_option(a, "--cafile")) {
            if (cafile_given) {
                *error = "--cafile is given twice";
                return false;
            }
            cafile_given = true;
            if (!take_value(args, i, "--cafile", choice.cafile)) {
                *error = "--cafile needs a file";
                return false;
            }
        } else {
            rest.push_back(a);
        }
    }
    // The click runs the command of the notification: without one there is nothing to click.
    if (open_given && !notify_given) {
        *error = "--open-command goes with --notify";
        return false;
    }
    // A mailbox on this machine has no server to reach, no TLS and no login.
    if (local != nullptr) {
        const std::pair<bool, const char*> refused[] = {{mode_given, "--tls, --starttls and --plain"},
                                                        {cafile_given, "--cafile"},
                                                        {imap_given, "--imap"},
                                                        {command_given, "--password-command"},
                                                        {auth_given, "--auth"},
                                                        {no_push, "--no-push"}};
        for (const auto& [given, what] : refused) {
            if (given) {
                const bool several = std::string(what).find(',') != std::string::npos;
                *error = std::string(what) + (several ? " go" : " goes") + " not with " + local +
                         ", a mailbox on this machine";
                return false;
            }
        }
        choice.present = true;
        choice.protocol = std::string(local) == "--maildir" ? Protocol::maildir : Protocol::mbox;
        if (mailbox_given && choice.protocol != Protocol::maildir) {
            *error = "--mailbox goes with --imap or --maildir only";
            return false;
        }
        args = rest;
        return true;
    }
    if (cafile_given && (!choice.present || choice.security == Security::none)) {
        *error = "--cafile goes with --tls or --starttls only";
        return false;
    }
    // IMAP is only ever spoken in the conversation of today's servers: without a mode there is
    // nothing that would say how.
    if (choice.protocol == Protocol::imap && !choice.present) {
        *error = "--imap goes with one of --tls, --starttls and --plain";
        return false;
    }
    if (mailbox_given && choice.protocol != Protocol::imap) {
        *error = "--mailbox goes with --imap only";
        return false;
    }
    if (no_push && choice.protocol != Protocol::imap) {
        *error = "--no-push goes with --imap only";
        return false;
    }
    // The command is kept in the connection file, which only these modes write.
    if (command_given && !choice.present) {
        *error = "--password-command goes with one of --tls, --starttls and --plain";
        return false;
    }
    // Kept in the connection file, as the modes are.
    if (notify_given && !choice.present) {
        *error = "--notify goes with one of --tls, --starttls, --plain, --maildir and --mbox";
        return false;
    }
    if (auth_given && !command_given) {
        *error = "--auth goes with --password-command (the command that prints the token)";
        return false;
    }
    args = rest;
    return true;
}

AccountRecord connection_of(const ConnectionChoice& choice, const char* host, const char* user)
{
    if (!choice.present) {
        return AccountRecord{};
    }
    AccountRecord setting = choice;
    setting.user = user;
    if (!local_protocol(choice.protocol)) {
        setting.host = host;
    }
    return setting;
}

bool connection_choice_storable(const ConnectionChoice& choice, const char* host, const char* user,
                                std::string* error)
{
    const AccountRecord setting = connection_of(choice, host, user);
    std::string reason;
    if (setting.present && !connection_storable(setting, &reason)) {
        *error = "cannot write " + std::string(kConnectionFile) + ": " + reason;
        return false;
    }
    // Refused now rather than at every check: the program would never be run.
    if (setting.present && !setting.password_command.empty()) {
        if (std::string distrust = untrusted_command_program(setting.password_command); !distrust.empty()) {
            *error = "cannot write " + std::string(kConnectionFile) + ": password-command " + distrust;
            return false;
        }
    }
    if (setting.present && !setting.open_command.empty()) {
        if (std::string distrust = untrusted_open_program(setting.open_command); !distrust.empty()) {
            *error = "cannot write " + std::string(kConnectionFile) + ": open-command " + distrust;
            return false;
        }
    }
    return true;
}

std::string describe_choice(const ConnectionChoice& choice)
{
    if (!choice.present) {
        return "";
    }
    const std::string mode = mode_name(choice);
    if (local_protocol(choice.protocol)) {
        const bool folder = choice.protocol == Protocol::maildir && choice.mailbox != kDefaultMailbox;
        return folder ? mode + ", folder " + choice.mailbox : mode;
    }
    return choice.security == Security::none ? mode + ", one login per check" : mode;
}

std::string describe_notice(const ConnectionChoice& choice)
{
    if (!choice.present || !choice.notify) {
        return "";
    }
    std::string line = std::string("yotra-account: wrote ") + kConnectionFile +
                       ": a desktop notification when the count rises";
    if (!choice.open_command.empty()) {
        line += "; clicking it runs `" + choice.open_command + "`";
    }
    return line + "\n";
}

std::string command_hint(const ConnectionChoice& choice)
{
    if (!choice.present || choice.password_command.empty()) {
        return "";
    }
    const std::string missing = missing_command_program(choice.password_command);
    if (missing.empty()) {
        return "";
    }
    return "the password command's program " + missing + ": every check fails until it is installed";
}

std::string port_hint(const ConnectionChoice& choice, int port)
{
    // The ports RFC 8314 and IANA give each protocol and mode.
    struct Known {
        int port;
        Protocol protocol;
        Security security;
        const char* options;
    };
    static constexpr Known kKnown[] = {
        {110, Protocol::pop3, Security::starttls, "--starttls"},
        {995, Protocol::pop3, Security::tls, "--tls"},
        {143, Protocol::imap, Security::starttls, "--imap --starttls"},
        {993, Protocol::imap, Security::tls, "--imap --tls"},
    };
    const auto mode = [](Protocol protocol, Security security) {
        const std::string name = protocol == Protocol::imap ? "IMAP" : "POP3";
        switch (security) {
        case Security::tls:
            return name + " over TLS";
        case Security::starttls:
            return "plain " + name + " that turns to TLS";
        case Security::none:
            break;
        }
        return "plain " + name;
    };
    if (!choice.present || local_protocol(choice.protocol)) {
        return "";
    }
    for (const Known& k : kKnown) {
        if (k.port != port) {
            continue;
        }
        // A plain port serves STARTTLS and, on this machine or through a tunnel, no TLS at all.
        const bool plain_fits = choice.security == Security::none && k.security == Security::starttls;
        if (choice.protocol == k.protocol && (choice.security == k.security || plain_fits)) {
            return "";
        }
        return "port " + std::to_string(port) + " is the port of " + mode(k.protocol, k.security) +
               ", not of " + mode(choice.protocol, choice.security) + ": " + k.options +
               " fits there, unless this server is set up otherwise (yotra-account --check tells)";
    }
    return "";
}
