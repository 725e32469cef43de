#include "account_connection.h"

namespace {

bool set_mode(ConnectionChoice& choice, Security security, const std::string& option, std::string* error)
{
    if (choice.chosen) {
        *error = "give only one of --tls, --starttls and --plain (" + option + " after another)";
        return false;
    }
    choice.chosen = true;
    choice.security = security;
    return true;
}

} // namespace

bool take_connection_options(std::vector<std::string>& args, ConnectionChoice& choice, std::string* error)
{
    std::vector<std::string> rest;
    bool cafile_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--tls") {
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
        } else if (a == "--cafile" || a.rfind("--cafile=", 0) == 0) {
            if (cafile_given) {
                *error = "--cafile is given twice";
                return false;
            }
            cafile_given = true;
            if (a == "--cafile") {
                if (i + 1 >= args.size()) {
                    *error = "--cafile needs a file";
                    return false;
                }
                choice.cafile = args[++i];
            } else {
                choice.cafile = a.substr(9);
            }
            if (choice.cafile.empty()) {
                *error = "--cafile needs a file";
                return false;
            }
        } else {
            rest.push_back(a);
        }
    }
    if (cafile_given && (!choice.chosen || choice.security == Security::none)) {
        *error = "--cafile goes with --tls or --starttls only";
        return false;
    }
    args = rest;
    return true;
}

ConnectionSetting connection_of(const ConnectionChoice& choice, const char* host, const char* user)
{
    ConnectionSetting setting;
    if (!choice.chosen) {
        return setting;
    }
    setting.present = true;
    setting.user = user;
    setting.host = host;
    setting.security = choice.security;
    setting.cafile = choice.cafile;
    return setting;
}

bool connection_choice_storable(const ConnectionChoice& choice, const char* host, const char* user,
                                std::string* error)
{
    const ConnectionSetting setting = connection_of(choice, host, user);
    std::string reason;
    if (setting.present && !connection_storable(setting, &reason)) {
        *error = "cannot write " + std::string(kConnectionFile) + ": " + reason;
        return false;
    }
    return true;
}

std::string describe_choice(const ConnectionChoice& choice)
{
    if (!choice.chosen) {
        return "";
    }
    switch (choice.security) {
    case Security::tls:
        return "POP3 over TLS";
    case Security::starttls:
        return "POP3 with STLS";
    case Security::none:
        return "POP3 without TLS, one login per check";
    }
    return "";
}
