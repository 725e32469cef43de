/*
 * Turns one command line into one reply without touching a socket; the caller cuts the input into
 * lines, sends the text and acts on close. A session remembers only how far the login has come:
 * USER stores a cleaned name, PASS needs a USER before it, and STAT is answered after that. The
 * message count is passed in with each call, so a reply gives the box as it is at that moment.
 */
#include "pop3_session.h"

#include <algorithm>
#include <cctype>

namespace demo {

namespace {

constexpr std::size_t kLongestUserForLog = 40;

std::string upper(std::string_view s)
{
    std::string out(s);
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char above 127 may become.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// The user name goes to the log and into replies: control bytes there would garble both.
std::string printable(std::string_view s)
{
    std::string out;
    for (const unsigned char c : s.substr(0, kLongestUserForLog)) {
        out.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string line(std::string_view text)
{
    return std::string(text) + "\r\n";
}

} // namespace

std::string greeting()
{
    return line("+OK Yotra demo POP3 peer ready");
}

std::string box_size(int messages)
{
    const long long octets = static_cast<long long>(messages) * kOctetsPerMessage;
    return std::to_string(messages) + (messages == 1 ? " message (" : " messages (") +
           std::to_string(octets) + " octets)";
}

Session::Reply Session::answer(std::string_view text, int messages)
{
    const auto space = text.find(' ');
    // With no space in the line, space is npos and substr gives the whole text, so a bare "quit"
    // is matched as QUIT.
    const std::string command = upper(text.substr(0, space));
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);

    if (command == "QUIT") {
        return {line("+OK bye"), true};
    }
    if (command == "NOOP") {
        return {line("+OK"), false};
    }
    // A logged-in session does not get past this block, so the user name cannot change after
    // login.
    if (logged_in_) {
        if (command == "STAT") {
            return {line("+OK " + std::to_string(messages) + " " +
                         std::to_string(static_cast<long long>(messages) * kOctetsPerMessage)),
                    false};
        }
        return {line("-ERR this demo keeps no mail to list, read or delete"), false};
    }
    if (command == "USER") {
        user_ = printable(argument);
        // Kept apart from user_ because a USER line without a name also counts and leaves user_
        // empty.
        has_user_ = true;
        return {line("+OK " + user_ + " is welcome here, any password will do"), false};
    }
    if (command == "PASS") {
        // The password is not looked at, not kept and not shown: this peer is for demos only.
        if (!has_user_) {
            return {line("-ERR USER first"), false};
        }
        logged_in_ = true;
        return {line("+OK " + user_ + " has " + box_size(messages)), false};
    }
    return {line("-ERR not known before login"), false};
}

} // namespace demo
