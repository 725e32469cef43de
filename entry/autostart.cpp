#include "autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/settings_file.h"
#include "core/command_line.h"
#include "core/file_replace.h"
#include "core/text.h"

namespace autostart {
namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "yotra-account: %s\n", message.c_str());
    return 1;
}

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Control characters cannot stand in an entry's value (a line end would end it), and the
// format's texts are UTF-8.
bool storable(const std::string& text)
{
    return !has_control(text) && valid_utf8(text);
}

std::string current_folder()
{
    std::string folder(PATH_MAX, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string autostart_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/autostart";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') {
        return {};
    }
    return std::string(home) + "/.config/autostart";
}

// Makes `path` and the folders above it that are missing, readable by their owner only, as the
// base directory layout asks of a configuration folder.
bool make_folders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The yotra installed beside this yotra-account, so that the entry starts the program of the same
// installation whatever PATH the login session has; else the one found in PATH.
std::string yotra_program()
{
    std::string self(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n > 0 && static_cast<std::size_t>(n) < self.size()) {
        self.resize(static_cast<std::size_t>(n));
        const std::string beside = self.substr(0, self.rfind('/') + 1) + "yotra";
        if (access(beside.c_str(), X_OK) == 0 && storable(beside)) {
            return beside;
        }
    }
    return "yotra";
}

} // namespace

std::string entry_name(const std::string& folder)
{
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char c : folder) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("yotra-") + hex + ".desktop";
}

std::string exec_argument(const std::string& argument)
{
    static constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    if (quoted) {
        out += '"';
    }
    for (const char c : argument) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    if (quoted) {
        out += '"';
    }
    return out;
}

std::string string_value(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    // A reader drops the white space at the end of a line.
    std::size_t spaces = 0;
    while (spaces < out.size() && out[out.size() - 1 - spaces] == ' ') {
        ++spaces;
    }
    out.resize(out.size() - spaces);
    for (std::size_t i = 0; i < spaces; ++i) {
        out += "\\s";
    }
    return out;
}

namespace {

// The program and its options, each quoted, before the escapes of a string value are applied.
std::string exec_line(const std::string& program, const std::vector<std::string>& options)
{
    std::string exec;
    if (program.find('%') != std::string::npos) {
        // GLib's launcher looks for the program named by the Exec line's first word before it turns
        // "%%" back into "%", so it finds no such program and refuses the entry. A shell, named
        // without a percent sign, is found; it runs the program in its own place.
        exec = exec_argument("/bin/sh") + ' ' + exec_argument("-c") + ' ' +
               exec_argument("exec \"$0\" \"$@\"") + ' ';
    }
    exec += exec_argument(program);
    for (const std::string& option : options) {
        exec += ' ' + exec_argument(option);
    }
    return exec;
}

} // namespace

std::string entry_text(const std::string& program, const std::vector<std::string>& options,
                       const std::string& folder)
{
    const std::string exec = exec_line(program, options);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Yotra (" +
           string_value(folder) +
           ")\n"
           "Comment=Show how many messages wait for the account kept in this folder\n"
           "Exec=" +
           string_value(exec) +
           "\n"
           "Path=" +
           string_value(folder) +
           "\n"
           "Icon=yotra\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

int write_entry(const std::vector<std::string>& options)
{
    // An option yotra rejects would show its usage box at every login instead of the window.
    std::vector<std::string> args = {"yotra"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (const std::string& option : options) {
        if (!storable(option)) {
            return fail("the option \"" + option + "\" cannot stand in a desktop entry");
        }
    }
    if (param(static_cast<int>(args.size()), argv.data()) == 0) {
        return fail("yotra does not take these options (it takes -m, -t=n above 30, -x=n, -y=n, -v)");
    }

    const std::string folder = current_folder();
    if (folder.empty()) {
        return fail(system_error("cannot tell the current folder"));
    }
    if (!storable(folder)) {
        return fail("the path of this folder holds a control character or is not UTF-8; a desktop entry "
                    "cannot name it");
    }
    const std::string where = autostart_folder();
    if (where.empty()) {
        return fail("neither XDG_CONFIG_HOME nor the home folder is known");
    }
    if (!make_folders(where)) {
        return fail(system_error("cannot make the folder " + where));
    }
    const std::string path = where + "/" + entry_name(folder);
    const std::string program = yotra_program();
    const std::string text = entry_text(program, options, folder);
    if (!replace_file(path, text.data(), text.size(), 0644)) {
        return fail(system_error("cannot write " + path));
    }
    std::string command = program;
    for (const std::string& option : options) {
        command += ' ' + option;
    }
    std::printf("yotra-account: wrote %s: at login, \"%s\" starts in %s\n", path.c_str(), command.c_str(),
                folder.c_str());
    if (access(kSettingsFile, F_OK) != 0) {
        std::fprintf(stderr,
                     "yotra-account: there is no %s in this folder yet: yotra will ask for the account "
                     "at its first start\n",
                     kSettingsFile);
    }
    return 0;
}

int remove_entry()
{
    const std::string folder = current_folder();
    if (folder.empty()) {
        return fail(system_error("cannot tell the current folder"));
    }
    const std::string where = autostart_folder();
    if (where.empty()) {
        return fail("neither XDG_CONFIG_HOME nor the home folder is known");
    }
    const std::string path = where + "/" + entry_name(folder);
    if (unlink(path.c_str()) != 0) {
        if (errno == ENOENT) {
            std::printf("yotra-account: no login start for %s (there is no %s)\n", folder.c_str(),
                        path.c_str());
            return 0;
        }
        return fail(system_error("cannot remove " + path));
    }
    std::printf("yotra-account: removed %s: yotra no longer starts in %s at login\n", path.c_str(),
                folder.c_str());
    return 0;
}

} // namespace autostart
