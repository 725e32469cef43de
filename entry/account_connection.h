// yotra-account's options for today's servers: --tls, --starttls, --plain, --cafile FILE,
// --imap with --mailbox NAME, and --password-command CMD with --auth MECHANISM, which write the
// connection file beside yotra33.ini (see account/connection_file.h).
#pragma once

#include <string>
#include <vector>

#include "account/connection_file.h"

// What the options ask for, in the account's own record: `present` when one of --tls,
// --starttls, --plain was given; user and host are filled in by connection_of. An empty
// password_command: the password is read now and kept in yotra33.ini.
using ConnectionChoice = AccountRecord;

// Takes the connection options out of args (in place); the rest stays in order. False with
// the reason in *error for a repeated or conflicting option, --cafile without a file or
// without --tls/--starttls, --imap without a mode, --mailbox without a name or without --imap,
// --password-command without a command or a mode, --auth without --password-command, or
// --no-push without --imap.
bool take_connection_options(std::vector<std::string>& args, ConnectionChoice& choice, std::string* error);

// The connection file this choice asks for at host for user; present false when no mode was
// chosen (then one of an earlier account is removed).
AccountRecord connection_of(const ConnectionChoice& choice, const char* host, const char* user);

// Whether the connection file for this choice would read back as meant, its cafile can be
// read (see connection_storable) and no other user could change the password command's program;
// false with the reason. Asked before anything is written.
bool connection_choice_storable(const ConnectionChoice& choice, const char* host, const char* user,
                                std::string* error);

// The words for the mode in yotra-account's report, e.g. "POP3 over TLS" (mode_name's, and for
// an account without TLS, that it logs in once per check).
std::string describe_choice(const ConnectionChoice& choice);

// The line for yotra-account's report on the notification the choice asks for, with its line
// end; empty without --notify.
std::string describe_notice(const ConnectionChoice& choice);

// When the password command's program cannot be found now: that every check will fail until it
// is, for a warning (it may be installed later); empty when it is there or there is no command.
std::string command_hint(const ConnectionChoice& choice);

// When the port is the one of another protocol or mode (IANA's 110, 143, 993, 995): what fits
// there instead, for a warning; empty when it fits or the port is none of them.
std::string port_hint(const ConnectionChoice& choice, int port);
