/*
 * Judges by owner and mode bits whether another user could have changed a file or a folder leading
 * to it, and returns the reason as a message, empty when it finds none. untrusted_path walks the
 * name from the root, keeping the folder reached and the names still to come; folder_reason judges
 * each folder before the walk steps in, and the file itself comes last. untrusted_file judges only
 * a status that its caller already has, and mail_spool_group supplies a group that a caller may
 * pass as trusted.
 */
#include "core/owner_check.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// As many symbolic links as the system itself follows in one name (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

bool owned_by_another(const struct stat& st)
{
    // The effective user counts, as it is the one whose rights the process uses for files; root is
    // accepted because it can change everything anyway.
    return st.st_uid != ::geteuid() && st.st_uid != 0;
}

// Whether others than the owner may write it: all, or a group other than the one trusted.
bool writable_by_others(const struct stat& st, gid_t trusted_group)
{
    // With kNoGroup as the trusted group, group write counts whatever the file's group is. Mode
    // 0660 passes only when the file's group is the trusted one, and 0662 fails even then.
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != trusted_group);
}

// Others may put, remove or rename entries of the folder: without the sticky bit that includes
// the entries of the user.
bool folder_open_to_others(const struct stat& st, gid_t trusted_group = kNoGroup)
{
    // Mode 1777 passes thanks to the sticky bit, 0777 does not.
    return writable_by_others(st, trusted_group) && (st.st_mode & S_ISVTX) == 0;
}

std::string current_folder()
{
    std::vector<char> name(PATH_MAX);
    for (;;) {
        if (::getcwd(name.data(), name.size()) != nullptr) {
            return name.data();
        }
        // Only a buffer that is too short is worth another try; growth stops once the size has
        // passed 1 MiB.
        if (errno != ERANGE || name.size() > 1024 * 1024) {
            return {};
        }
        name.resize(name.size() * 2);
    }
}

std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty names are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string parent_of(const std::string& folder)
{
    const std::size_t slash = folder.rfind('/');
    // "/a/b" gives "/a"; "/a" and "/" both give "/", so ".." can never climb above the root.
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

bool read_link(const std::string& path, std::string* target)
{
    std::vector<char> text(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) {
            return false;
        }
        // readlink neither ends the text with a zero nor reports a cut, so a completely filled
        // buffer may hold only part of the target and is read again at twice the size.
        if (static_cast<std::size_t>(n) < text.size()) {
            target->assign(text.data(), static_cast<std::size_t>(n));
            return !target->empty();
        }
        if (text.size() > 1024 * 1024) {
            return false;
        }
        text.resize(text.size() * 2);
    }
}

std::string folder_reason(const std::string& path, const std::string& folder, const struct stat& st,
                          const char* role, gid_t trusted_group)
{
    if (owned_by_another(st)) {
        return path + " lies under the folder " + folder + ", which belongs to " + owner_words(st.st_uid) +
               ", not to you or root, and " + role + ": keep it in a folder of your own";
    }
    if (folder_open_to_others(st, trusted_group)) {
        return path + " lies under the folder " + folder + ", which other users may write, and " + role +
               ": chmod go-w " + folder;
    }
    return {};
}

} // namespace

std::string owner_words(uid_t uid)
{
    std::string owner = "user " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    char names[1024];
    // An account without an entry, or one too long for the buffer, is still named by its number.
    if (::getpwuid_r(uid, &entry, names, sizeof names, &found) == 0 && found != nullptr) {
        owner += std::string(" (") + found->pw_name + ")";
    }
    return owner;
}

std::string untrusted_account_folder(const char* settings_file)
{
    struct stat st {};
    // A folder that cannot be looked at holds no account that could be read either.
    if (::stat(".", &st) != 0) {
        return {};
    }
    std::string folder = current_folder();
    if (folder.empty()) {
        folder = "the current folder";
    }
    if (owned_by_another(st)) {
        return "The folder " + folder + ", which holds the account (" + settings_file + "), belongs to " +
               owner_words(st.st_uid) +
               ", not to you: that user could change where the password goes. Keep the account in a "
               "folder of your own.";
    }
    // No trusted group is passed, so group write on this folder counts as open to others.
    if (folder_open_to_others(st)) {
        return "Other users may write in the folder " + folder + ", which holds the account (" +
               settings_file + "): they could change where the password goes. chmod go-w " + folder;
    }
    return {};
}

gid_t mail_spool_group()
{
    group entry{};
    group* found = nullptr;
    char names[4096];
    if (::getgrnam_r("mail", &entry, names, sizeof names, &found) == 0 && found != nullptr) {
        return found->gr_gid;
    }
    return kNoGroup;
}

std::string untrusted_file(const std::string& path, const struct stat& st, const char* role,
                           gid_t trusted_group)
{
    if (owned_by_another(st)) {
        return path + " belongs to " + owner_words(st.st_uid) + ", not to you or root, and " + role +
               ": use a copy of your own";
    }
    if (writable_by_others(st, trusted_group)) {
        return path + " is writable by other users, and " + role + ": chmod go-w " + path;
    }
    return {};
}

std::string untrusted_path(const std::string& path, const char* role, gid_t trusted_group)
{
    if (path.empty()) {
        return {};
    }
    std::string whole = path;
    if (path[0] != '/') {
        const std::string folder = current_folder();
        if (folder.empty()) {
            const int error = errno;
            return path + " cannot be checked: the current folder has no name (" + std::strerror(error) + ")";
        }
        whole = folder + "/" + path;
    }

    struct stat st {};
    // The root is judged here because the walk below starts inside it and never meets it as an
    // entry.
    if (::stat("/", &st) == 0) {
        if (std::string reason = folder_reason(path, "/", st, role, trusted_group); !reason.empty()) {
            return reason;
        }
    }
    // Walked one name at a time, as the system resolves it: every folder an entry is looked up
    // in is judged, the folders that hold symbolic links too, not only those of the final name.
    std::deque<std::string> rest = components(whole);
    std::string at = "/";
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // Cutting the last name is enough, since links are resolved before they get into `at`:
            // its textual parent is its real one.
            at = parent_of(at);
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        // Whatever is missing or cannot be looked at, opening the file says so in its own words.
        if (::lstat(next.c_str(), &st) != 0) {
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            // The count runs over the whole walk, so links that point at each other end it at the
            // 41st instead of looping for ever.
            if (++links > kMaxLinks || !read_link(next, &target)) {
                return {};
            }
            const std::deque<std::string> parts = components(target);
            // The target's names go ahead of those still to come. For /a/l/f with l pointing to
            // "../x", the rest becomes "..", "x", "f", and the walk goes from /a to / and on to
            // /x/f.
            rest.insert(rest.begin(), parts.begin(), parts.end());
            // A relative target goes on from the folder that holds the link, so `at` changes only
            // for an absolute one.
            if (target[0] == '/') {
                at = "/";
            }
            continue;
        }
        if (rest.empty()) {
            // What is no regular file is refused by its reader, in its own words.
            if (!S_ISREG(st.st_mode)) {
                return {};
            }
            const std::string named = next == path ? path : path + " (" + next + ")";
            if (owned_by_another(st)) {
                return untrusted_file(named, st, role, trusted_group);
            }
            // Tested here rather than in untrusted_file, so that the chmod advice carries the bare
            // resolved name and not `named` with its brackets.
            if (writable_by_others(st, trusted_group)) {
                return named + " is writable by other users, and " + role + ": chmod go-w " + next;
            }
            return {};
        }
        if (!S_ISDIR(st.st_mode)) {
            return {};
        }
        if (std::string reason = folder_reason(path, next, st, role, trusted_group); !reason.empty()) {
            return reason;
        }
        at = next;
    }
    // Reached when the last name was ".", ".." or a link to the root, so the path ends at a folder
    // and there is no file to judge.
    return {};
}
