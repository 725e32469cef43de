// The connection file: an optional, human-editable text file beside "yotra33.ini" that says how
// to talk to today's servers (TLS, STLS, or plain with one login attempt). Without it the
// program speaks the old conversation and nothing differs. It names the user of the account it
// was written for, so that it never applies to an account set up later. Its host decides where
// the password goes, so, as ssh with its own files, it is taken only when it is the user's own
// (or root's) and nobody else may write it.
//
//   # how yotra talks to the account in yotra33.ini
//   user = alice
//   host = pop.example.org
//   security = tls            (tls, starttls or none)
//   cafile = /path/ca.pem     (optional: one more trusted authority, besides the system's)
//   protocol = imap           (optional: pop3, the default, or imap)
//   mailbox = INBOX           (optional, imap only: the mailbox whose unread mail is counted)
//   password-command = secret-tool lookup service yotra user alice
//                             (optional: its first line of output is the password at each check;
//                             split into words like a shell's, without expansion)
//   auth = xoauth2            (optional: plain, the default, xoauth2 or oauthbearer; the last two
//                             take an OAuth2 access token from the password-command)
//   push = no                 (optional, imap only: yes, the default, keeps a second connection
//                             in IDLE that reports new mail at once; no leaves it to the checks)
//   notify = yes              (optional, any account: a desktop notification when the count rises)
//   open-command = thunderbird  (optional: run when that notification is clicked; split into
//                             words as password-command is)
//
// or, for a mailbox on this machine (no host, security, cafile, password-command, auth or push):
//
//   user = alice
//   protocol = maildir        (maildir or mbox)
//   path = /home/alice/Maildir  (absolute)
//   mailbox = .Lists          (optional, maildir only: a Maildir++ folder inside path)
#pragma once

#include <string>

#include "core/account_record.h"

// The file's name, opened in the current directory like the settings file.
inline constexpr const char* kConnectionFile = "yotra-connection.conf";

struct ConnectionRead {
    enum class Result { absent, read, malformed };
    Result result = Result::absent;
    AccountRecord setting;
    std::string error; // for malformed: "<file>, line N: what is wrong" or "<file>: ..."
};

const char* security_name(Security security);
const char* auth_name(Auth auth);

// Parses the file's text; `path` only names the file in messages.
ConnectionRead parse_connection_text(const std::string& text, const char* path);
// Reads and parses path. A missing file is `absent`; one that exists but cannot be read, is no
// plain file, or that another user owns or may write is `malformed`, with the reason.
ConnectionRead read_connection_file(const char* path);

std::string format_connection_file(const AccountRecord& setting);
// Whether the file written for setting would read back as that very setting (the format trims
// values and takes only some characters), and its cafile is one that can be read. Asked before
// anything of the account is written; false with the reason, which fits after
// "yotra-connection.conf cannot hold this account: ".
bool connection_storable(const AccountRecord& setting, std::string* reason);
// Replaces path with the setting, whole or not at all; false with the reason in *error.
bool write_connection_file(const char* path, const AccountRecord& setting, std::string* error);
// Removes path; a missing file is no failure. False with the reason in *error.
bool remove_connection_file(const char* path, std::string* error);
