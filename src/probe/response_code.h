// The response codes of RFC 2449 and RFC 3206: the bracketed word right after "-ERR" that says
// why a server refused, and what each means in words a user can act on. Both the window's -v
// text and yotra-account --check take their words from here.
#pragma once

#include <string>

enum class ResponseCode {
    none,        // no code, or nothing that reads as one
    in_use,      // [IN-USE]: another session holds the mailbox
    login_delay, // [LOGIN-DELAY]: logins come more often than the server allows
    sys_temp,    // [SYS/TEMP]: a passing problem on the server
    sys_perm,    // [SYS/PERM]: a lasting problem on the server
    auth,        // [AUTH]: the credentials, or the way they were sent
    other,       // a well-formed code that has no meaning here
};

struct ReadCode {
    ResponseCode code = ResponseCode::none;
    std::string text; // the code as the server wrote it, without the brackets ("SYS/TEMP/QUOTA")
};

// The code of a "-ERR" line. A sub-level the program does not know counts as its parent
// ("IN-USE/SHARED" is IN-USE), as RFC 2449 asks of a client; levels are compared regardless of
// case. Anything malformed (no closing bracket, an empty level, a blank or a control character
// inside, a code longer than any server writes) is no code at all.
ReadCode read_response_code(const std::string& line);

// What the code means, as a sentence for --check; empty for none, auth and other, whose
// meaning depends on the command that was refused.
const char* code_meaning(ResponseCode code);
// The same as the head of the -v text, short enough to leave most of msg_str to the server's
// line ("Mailbox in use elsewhere:\n"); empty where code_meaning is.
const char* code_heading(ResponseCode code);
