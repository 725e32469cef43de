// The connection file's part of the settings step (see connection_file.h), and what both writers
// of an account (the dialog and yotra-account) do with it.
#pragma once

#include <string>

#include "account/connection_file.h"
#include "pm/types.h"

// The port on which a server speaks POP3 over TLS (RFC 8314): typed in the dialog, it asks for
// the conversation of today's servers with implicit TLS.
inline constexpr int kPop3sPort = 995;
// The same for IMAP: over TLS at once (RFC 8314), and on the plain port with STARTTLS (RFC 9051).
inline constexpr int kImapsPort = 993;
inline constexpr int kImapPort = 143;

// At a start with a settings file: takes the connection file into account_record. A file
// that is malformed, written for another user, or that another user owns or may write is
// reported with info_msg, WM_QUIT is posted, and server is cleared so that no check sends a byte
// before the program ends; neither file is touched.
void take_connection_file(HWND hwnd);

// At each check of an account that started with a connection file (the settings step settles
// that once): the file read again into *account with every check of the start (the folder, the
// file's owner and mode, its form, the user it was written for), so that an edit counts at the
// next check. A file that is gone, or that the start would have refused, is false with the
// message for the user, and the check sends nothing. Any thread; reads yotra33.ini's user.
bool reread_connection_file(AccountRecord* account, std::string* problem);

// The connection file a setup through the dialog asks for (from the globals it filled), with a
// valid address and a user name: port 995 is POP3 over TLS, 993 IMAP over TLS and 143 IMAP with
// STARTTLS, each with the typed host name; otherwise none (present false).
AccountRecord dialog_connection(bool address_valid);

// Once yotra33.ini is written for an account: writes its connection file (setting.present), or
// removes one of an earlier account, so that a connection file never outlives its account nor
// lends its settings to the next one. When that fails, yotra33.ini is removed again: no account
// is stored, rather than one that is spoken to in the clear or with another account's settings.
// False with the message for the user.
bool settle_connection_file(const AccountRecord& setting, std::string* message);
