#include "account/connection_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/command_words.h"
#include "core/file_replace.h"
#include "core/text.h"
#include "core/trust_file.h"

namespace {

// A file of this program's own is a few lines; anything much bigger is not one.
constexpr std::size_t kMaxFileSize = 4096;
constexpr std::size_t kMaxUser = 79; // what yotra33.ini can hold
constexpr std::size_t kMaxHost = 253;
// Far beyond any folder name of a real server, and short enough for one line of the file.
constexpr std::size_t kMaxMailbox = 255;
// A command line of a keyring lookup or a token helper, with room to spare.
constexpr std::size_t kMaxCommand = 1024;
// Far beyond the path of any mail folder, and short enough for one line of the file.
constexpr std::size_t kMaxPath = 1024;

// A Maildir++ folder is one entry inside the Maildir, its name begun with a dot.
bool maildir_folder(const std::string& name)
{
    return name == kDefaultMailbox ||
           (name.size() > 1 && name[0] == '.' && name != ".." && name.find('/') == std::string::npos);
}

// What a local account cannot use, by the line that gave it; a key without a line was not given.
std::string local_refusal(const std::string& file, Protocol protocol,
                          const std::vector<std::pair<const char*, int>>& given)
{
    for (const auto& [key, number] : given) {
        if (number != 0) {
            return file + ", line " + std::to_string(number) + ": " + key +
                   " goes not with \"protocol = " + (protocol == Protocol::maildir ? "maildir" : "mbox") +
                   "\", a mailbox on this machine";
        }
    }
    return {};
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Underscores are no part of a host name by the letter of RFC 952, but names with them are in
// DNS and resolve, and the dialog and yotra-account take them.
bool host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// A mailbox name goes to the server as UTF-8: no broken sequence, and no C1 control either,
// which would reach a terminal through --check's report.
bool valid_mailbox(const std::string& text)
{
    std::size_t at = 0;
    char32_t point = 0;
    while (at < text.size()) {
        if (!next_utf8(text, &at, &point) || (point >= 0x80 && point <= 0x9f)) {
            return false;
        }
    }
    return true;
}

ConnectionRead malformed(std::string error)
{
    ConnectionRead r;
    r.result = ConnectionRead::Result::malformed;
    r.error = std::move(error);
    return r;
}

// Checks one value; empty when it is good, else what is wrong with it.
std::string check_value(const std::string& key, const std::string& value, AccountRecord& setting)
{
    if (value.empty()) {
        return key + " has no value";
    }
    if (has_control(value)) {
        return key + " holds a control character";
    }
    if (key == "user") {
        if (value.size() > kMaxUser) {
            return "user is longer than 79 characters";
        }
        setting.user = value;
    } else if (key == "host") {
        if (value.size() > kMaxHost) {
            return "host is longer than 253 characters";
        }
        for (const char c : value) {
            if (!host_character(c)) {
                return "host \"" + value + "\" may hold only letters, digits, dots, hyphens and underscores";
            }
        }
        setting.host = value;
    } else if (key == "security") {
        if (value == "tls") {
            setting.security = Security::tls;
        } else if (value == "starttls") {
            setting.security = Security::starttls;
        } else if (value == "none") {
            setting.security = Security::none;
        } else {
            return "security \"" + value + "\" is none of tls, starttls, none";
        }
    } else if (key == "cafile") {
        setting.cafile = value;
    } else if (key == "protocol") {
        if (value == "pop3") {
            setting.protocol = Protocol::pop3;
        } else if (value == "imap") {
            setting.protocol = Protocol::imap;
        } else if (value == "maildir") {
            setting.protocol = Protocol::maildir;
        } else if (value == "mbox") {
            setting.protocol = Protocol::mbox;
        } else {
            return "protocol \"" + value + "\" is none of pop3, imap, maildir, mbox";
        }
    } else if (key == "path") {
        if (value.size() > kMaxPath) {
            return "path is longer than 1024 bytes";
        }
        // The program runs in the account's folder, which may be another at the next start.
        if (value[0] != '/') {
            return "path \"" + value + "\" is no absolute path";
        }
        setting.path = value;
    } else if (key == "mailbox") {
        if (value.size() > kMaxMailbox) {
            return "mailbox is longer than 255 bytes";
        }
        if (!valid_mailbox(value)) {
            return "mailbox is no valid UTF-8 or holds a control character";
        }
        setting.mailbox = value;
    } else if (key == "password-command") {
        if (value.size() > kMaxCommand) {
            return "password-command is longer than 1024 bytes";
        }
        std::vector<std::string> words;
        std::string reason;
        if (!split_command(value, &words, &reason)) {
            return "password-command: " + reason;
        }
        setting.password_command = value;
    } else if (key == "auth") {
        if (value == "plain") {
            setting.auth = Auth::plain;
        } else if (value == "xoauth2") {
            setting.auth = Auth::xoauth2;
        } else if (value == "oauthbearer") {
            setting.auth = Auth::oauthbearer;
        } else {
            return "auth \"" + value + "\" is none of plain, xoauth2, oauthbearer";
        }
    } else if (key == "push") {
        if (value == "yes") {
            setting.push = true;
        } else if (value == "no") {
            setting.push = false;
        } else {
            return "push \"" + value + "\" is neither yes nor no";
        }
    } else if (key == "notify") {
        if (value == "yes") {
            setting.notify = true;
        } else if (value == "no") {
            setting.notify = false;
        } else {
            return "notify \"" + value + "\" is neither yes nor no";
        }
    } else if (key == "open-command") {
        if (value.size() > kMaxCommand) {
            return "open-command is longer than 1024 bytes";
        }
        std::vector<std::string> words;
        std::string reason;
        if (!split_command(value, &words, &reason)) {
            return "open-command: " + reason;
        }
        setting.open_command = value;
    } else {
        return "unknown setting \"" + key +
               "\" (user, host, security, cafile, protocol, mailbox, password-command, auth, push, path, "
               "notify, open-command)";
    }
    return {};
}

// The file's host decides where the stored password goes: like ssh with its own files, a file
// that another user wrote, or could have written, is not followed. Empty when it is trusted.
std::string untrusted(const char* path, const struct stat& st)
{
    const std::string file = path;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        std::string owner = "user " + std::to_string(st.st_uid);
        passwd entry{};
        passwd* found = nullptr;
        char names[1024];
        if (::getpwuid_r(st.st_uid, &entry, names, sizeof names, &found) == 0 && found != nullptr) {
            owner += std::string(" (") + found->pw_name + ")";
        }
        return file + " is owned by " + owner +
               ", not by you, and it says where the password goes: remove it and write it anew "
               "with yotra-account.";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return file + " is writable by other users, and it says where the password goes: chmod go-w " + file;
    }
    return {};
}

} // namespace

const char* auth_name(Auth auth)
{
    switch (auth) {
    case Auth::plain:
        return "plain";
    case Auth::xoauth2:
        return "xoauth2";
    case Auth::oauthbearer:
        return "oauthbearer";
    }
    return "?";
}

const char* security_name(Security security)
{
    switch (security) {
    case Security::none:
        return "none";
    case Security::starttls:
        return "starttls";
    case Security::tls:
        return "tls";
    }
    return "?";
}

ConnectionRead parse_connection_text(const std::string& text, const char* path)
{
    const std::string file = path;
    if (text.size() > kMaxFileSize) {
        return malformed(file + ": longer than 4096 bytes, not a connection file");
    }
    if (text.find('\0') != std::string::npos) {
        return malformed(file + ": holds a zero byte, not a text file");
    }

    ConnectionRead r;
    r.result = ConnectionRead::Result::read;
    r.setting.present = true;
    bool seen_user = false, seen_host = false, seen_security = false, seen_cafile = false;
    bool seen_protocol = false, seen_mailbox = false, seen_command = false, seen_auth = false,
         seen_push = false, seen_path = false, seen_notify = false, seen_open = false;
    int mailbox_line = 0;
    int auth_line = 0;
    int push_line = 0;
    int host_line = 0, security_line = 0, cafile_line = 0, command_line = 0, path_line = 0;
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = file + ", line " + std::to_string(number) + ": ";
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            return malformed(where + "expected \"name = value\"");
        }
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        bool* seen = key == "user"               ? &seen_user
                     : key == "host"             ? &seen_host
                     : key == "security"         ? &seen_security
                     : key == "cafile"           ? &seen_cafile
                     : key == "protocol"         ? &seen_protocol
                     : key == "mailbox"          ? &seen_mailbox
                     : key == "password-command" ? &seen_command
                     : key == "auth"             ? &seen_auth
                     : key == "push"             ? &seen_push
                     : key == "path"             ? &seen_path
                     : key == "notify"           ? &seen_notify
                     : key == "open-command"     ? &seen_open
                                                 : nullptr;
        if (seen != nullptr && *seen) {
            return malformed(where + key + " is given twice");
        }
        if (const std::string problem = check_value(key, value, r.setting); !problem.empty()) {
            return malformed(where + problem);
        }
        *seen = true;
        if (key == "mailbox") {
            mailbox_line = number;
        }
        if (key == "auth") {
            auth_line = number;
        }
        if (key == "push") {
            push_line = number;
        }
        int* line_of = key == "host"               ? &host_line
                       : key == "security"         ? &security_line
                       : key == "cafile"           ? &cafile_line
                       : key == "password-command" ? &command_line
                       : key == "path"             ? &path_line
                                                   : nullptr;
        if (line_of != nullptr) {
            *line_of = number;
        }
    }
    if (!seen_user) {
        return malformed(file + ": no \"user =\" line");
    }
    // A mailbox on this machine: no server, no login, and nothing that steers one.
    if (local_protocol(r.setting.protocol)) {
        if (!seen_path) {
            return malformed(file + ": no \"path =\" line");
        }
        if (const std::string refused = local_refusal(file, r.setting.protocol,
                                                      {{"host", host_line},
                                                       {"security", security_line},
                                                       {"cafile", cafile_line},
                                                       {"password-command", command_line},
                                                       {"auth", auth_line},
                                                       {"push", push_line}});
            !refused.empty()) {
            return malformed(refused);
        }
        if (seen_mailbox && r.setting.protocol != Protocol::maildir) {
            return malformed(file + ", line " + std::to_string(mailbox_line) +
                             ": mailbox goes with \"protocol = imap\" or \"protocol = maildir\" only");
        }
        if (!maildir_folder(r.setting.mailbox)) {
            return malformed(file + ", line " + std::to_string(mailbox_line) +
                             ": a Maildir's mailbox is INBOX or a folder inside it whose name begins with a "
                             "dot (.Lists)");
        }
        return r;
    }
    if (seen_path) {
        return malformed(file + ", line " + std::to_string(path_line) +
                         ": path goes with \"protocol = maildir\" or \"protocol = mbox\" only");
    }
    if (!seen_host) {
        return malformed(file + ": no \"host =\" line");
    }
    if (!seen_security) {
        return malformed(file + ": no \"security =\" line");
    }
    // POP3 has one mailbox; a name there would be silently ignored, and tell of an IMAP
    // account whose protocol line was lost.
    if (seen_mailbox && r.setting.protocol != Protocol::imap) {
        return malformed(file + ", line " + std::to_string(mailbox_line) +
                         ": mailbox goes with \"protocol = imap\" only");
    }
    if (seen_push && r.setting.protocol != Protocol::imap) {
        return malformed(file + ", line " + std::to_string(push_line) +
                         ": push goes with \"protocol = imap\" only");
    }
    // A token is never stored: without its command there is nothing to log in with.
    if (r.setting.auth != Auth::plain && r.setting.password_command.empty()) {
        return malformed(file + ", line " + std::to_string(auth_line) +
                         ": auth = " + auth_name(r.setting.auth) +
                         " needs a password-command that prints the access token");
    }
    return r;
}

ConnectionRead read_connection_file(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return malformed(std::string(path) + ": cannot be read: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return malformed(std::string(path) + ": not a plain file");
    }
    // Judged on the descriptor, so that the file read is the file judged.
    if (std::string distrust = untrusted(path, st); !distrust.empty()) {
        ::close(fd);
        return malformed(std::move(distrust));
    }
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return malformed(std::string(path) + ": cannot be read: " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileSize) {
            break;
        }
    }
    ::close(fd);
    return parse_connection_text(text, path);
}

namespace {

// Written only when asked for, so that an account without a notification keeps the file it had.
std::string notice_lines(const AccountRecord& setting)
{
    std::string text;
    if (setting.notify) {
        text += "notify = yes\n";
    }
    if (!setting.open_command.empty()) {
        text += "open-command = " + setting.open_command + "\n";
    }
    return text;
}

} // namespace

std::string format_connection_file(const AccountRecord& setting)
{
    if (local_protocol(setting.protocol)) {
        const bool maildir = setting.protocol == Protocol::maildir;
        std::string text =
            "# How yotra reads the mailbox of the account in yotra33.ini (see yotra-account(1)).\n";
        text += maildir ? "# A Maildir on this machine: the unread mail in new/ and cur/ is counted.\n"
                        : "# An mbox file on this machine: the mail without \"Status: R\" is counted.\n";
        text += "user = " + setting.user + "\n";
        text += std::string("protocol = ") + (maildir ? "maildir" : "mbox") + "\n";
        text += "path = " + setting.path + "\n";
        if (maildir && setting.mailbox != kDefaultMailbox) {
            text += "mailbox = " + setting.mailbox + "\n";
        }
        return text + notice_lines(setting);
    }
    std::string text = "# How yotra talks to the account in yotra33.ini (see yotra-account(1)).\n";
    text += setting.protocol == Protocol::imap
                ? "# security: tls (port 993), starttls (port 143) or none; IMAP counts the unread mail.\n"
                : "# security: tls (port 995), starttls (STLS, port 110) or none.\n";
    text += "user = " + setting.user + "\n";
    text += "host = " + setting.host + "\n";
    text += std::string("security = ") + security_name(setting.security) + "\n";
    if (!setting.cafile.empty()) {
        text += "cafile = " + setting.cafile + "\n";
    }
    // Written only for IMAP, so that a POP3 account's file is what it always was.
    if (setting.protocol == Protocol::imap) {
        text += "protocol = imap\n";
        if (setting.mailbox != kDefaultMailbox) {
            text += "mailbox = " + setting.mailbox + "\n";
        }
        // Push is on unless the file turns it off.
        if (!setting.push) {
            text += "push = no\n";
        }
    }
    // Both written only when set, so that an account without them keeps the file it had.
    if (!setting.password_command.empty()) {
        text += "password-command = " + setting.password_command + "\n";
    }
    if (setting.auth != Auth::plain) {
        text += std::string("auth = ") + auth_name(setting.auth) + "\n";
    }
    return text + notice_lines(setting);
}

bool connection_storable(const AccountRecord& setting, std::string* reason)
{
    // A line end in a value would start a line of its own in the file: said as what it is, not
    // as whatever that line then makes of the file.
    const std::pair<const char*, const std::string*> texts[] = {
        {"user", &setting.user},
        {"host", &setting.host},
        {"cafile", &setting.cafile},
        {"mailbox", &setting.mailbox},
        {"password-command", &setting.password_command},
        {"path", &setting.path},
        {"open-command", &setting.open_command}};
    for (const auto& [key, text] : texts) {
        if (has_control(*text)) {
            *reason = std::string(key) + " holds a control character";
            return false;
        }
    }
    // The formatter writes no mailbox for POP3: it would be lost, not refused, at the read-back.
    if (setting.protocol != Protocol::imap && setting.protocol != Protocol::maildir &&
        setting.mailbox != kDefaultMailbox) {
        *reason = "mailbox goes with \"protocol = imap\" only";
        return false;
    }
    const ConnectionRead back = parse_connection_text(format_connection_file(setting), kConnectionFile);
    if (back.result != ConnectionRead::Result::read) {
        // The reason names a line of a file that was never written; only what is wrong counts.
        const auto colon = back.error.find(": ");
        *reason = colon == std::string::npos ? back.error : back.error.substr(colon + 2);
        return false;
    }
    // Parsed, a value loses the blanks around it: the file would name another user or host. The
    // security and the protocol are words the parser takes.
    const struct {
        const std::string& meant;
        const std::string& read;
        const char* what;
    } values[] = {{setting.user, back.setting.user, "a user name"},
                  {setting.host, back.setting.host, "a host"},
                  {setting.cafile, back.setting.cafile, "a cafile name"},
                  {setting.mailbox, back.setting.mailbox, "a mailbox name"},
                  {setting.password_command, back.setting.password_command, "a password-command"},
                  {setting.path, back.setting.path, "a path"},
                  {setting.open_command, back.setting.open_command, "an open-command"}};
    for (const auto& v : values) {
        if (v.meant != v.read) {
            *reason = std::string(v.what) + " that begins or ends with a blank cannot be stored in it";
            return false;
        }
    }
    // A cafile that cannot be read would fail every check from the next start on.
    std::string pem;
    std::string trust_error;
    if (!setting.cafile.empty() && !read_trust_file(setting.cafile, &pem, &trust_error)) {
        *reason = "cafile " + trust_error;
        return false;
    }
    return true;
}

bool write_connection_file(const char* path, const AccountRecord& setting, std::string* error)
{
    // No password in it: readable by all, like any other settings file.
    const std::string text = format_connection_file(setting);
    if (replace_file(path, text.data(), text.size(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
        return true;
    }
    *error = std::strerror(errno);
    return false;
}

bool remove_connection_file(const char* path, std::string* error)
{
    if (::unlink(path) == 0 || errno == ENOENT) {
        return true;
    }
    *error = std::strerror(errno);
    return false;
}
