// The OAuth2 logins both protocols share: the client's message of SASL XOAUTH2 (as Google and
// Microsoft define it) and of OAUTHBEARER (RFC 7628), and what the server's error challenge says.
#pragma once

#include <memory>
#include <string>

#include "core/account_record.h"
#include "probe/wiped_text.h"

// The mechanism's name on the wire: "XOAUTH2" or "OAUTHBEARER".
const char* bearer_mechanism(Auth auth);

// Why the token cannot be sent (a line break or another control character, or an absurd
// length); empty when it can. Asked before anything of the login goes out.
std::string token_problem(const char* token);

// The base64 of the client's message for the mechanism, in a buffer wiped when it goes:
//   XOAUTH2:     "user=" user ^A "auth=Bearer " token ^A ^A
//   OAUTHBEARER: "n,a=" user "," ^A "host=" host ^A "port=" port ^A "auth=Bearer " token ^A ^A
// (RFC 7628 3.1, the user's ',' and '=' as "=2C" and "=3D").
std::unique_ptr<WipedText> bearer_message(Auth auth, const char* user, const char* token,
                                          const std::string& host, int port);
struct CheckTarget;
// The message for the target's mechanism, user and secret (`pass`), its host as the file names
// it (else the address it was reached at) and its port.
std::unique_ptr<WipedText> bearer_message(const CheckTarget& target);

// The client's answer to the server's error challenge, in base64: OAUTHBEARER's single ^A
// (RFC 7628 3.2.3), XOAUTH2's empty response. The server then ends the exchange with its failure.
const char* challenge_answer(Auth auth);

// What the server's error challenge (base64 of a JSON object) says, for a message: its "status"
// where it names one, else the decoded text; control characters shown as '?'.
std::string challenge_reason(const std::string& base64);
