#include "account_connection.h"

#include <string>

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

bool take_connection_options(std::vector<std::string>& args, ConnectionChoice& choice, std::string* error)
{
    std::vector<std::string> rest;
    bool cafile_given = false;
    bool mailbox_given = false;
    bool command_given = false;
    bool auth_given = false;
    bool no_push = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-push") {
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
            if (!set_mode(choice, Security::tls, a, error)) {
                return false;
            }
        } else if (a == "--starttls") {
            if (!set_mode(choice, Security::starttls, a, error)) {
                return false;
            }
        } else if (a == "--plain") {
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
    setting.host = host;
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
    return true;
}

std::string describe_choice(const ConnectionChoice& choice)
{
    if (!choice.present) {
        return "";
    }
    const std::string mode = mode_name(choice);
    return choice.security == Security::none ? mode + ", one login per check" : mode;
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
    if (!choice.present) {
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
