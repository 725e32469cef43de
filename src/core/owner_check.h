// Who could have written a file that steers where a secret goes: the folder of yotra33.ini, the
// cafile, the password command's program. As ssh does with its own files, such a file is taken
// only when it belongs to the user or to root and neither group nor others may write it, and
// the same holds for every folder that is looked in on the way to it. A folder with the sticky
// bit (such as /tmp) may be writable by all: there nobody may remove or rename another's entry.
#pragma once

#include <sys/stat.h>

#include <string>

// A file's owner in the user's words: "user 65534 (nobody)".
std::string owner_words(uid_t uid);

// The current folder, where the settings file (named in the message) lies: empty when no other user could
// change what it holds, else the message for the user, naming the folder and the fix.
std::string untrusted_account_folder(const char* settings_file);

// For a file that the connection file names: every folder looked in to find `path` (relative
// names from the current folder on, symbolic links followed as the system follows them) and
// the file itself. Empty when none of them another user could have written, or when the path
// leads nowhere (opening it then tells why); else why it is refused, naming the file or folder
// and the fix. `role` ends the reason: what the file decides, e.g. "it says which servers are
// trusted".
// `trusted_group`: a group whose write is taken as the owner's (see mail_spool_group).
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
std::string untrusted_path(const std::string& path, const char* role, gid_t trusted_group = kNoGroup);

// The file's own part of that check, for the status of what was opened (fstat), so that the
// file read is the file judged.
std::string untrusted_file(const std::string& path, const struct stat& st, const char* role,
                           gid_t trusted_group = kNoGroup);

// The system's mail group, or kNoGroup. Debian's spool relies on it: /var/mail is root:mail
// with mode 2775 and a user's mailbox there is user:mail 0660, so that delivery agents running
// with that group can write; only the system's own delivery runs with it. A mailbox's path takes
// that group's write as the owner's; nothing else does.
gid_t mail_spool_group();
