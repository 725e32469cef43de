/*
 * Builds the base64 login message for the two OAuth2 mechanisms and turns a server's error
 * challenge into short printable text. The overload taking a CheckTarget settles host and port and
 * hands over to the general one, which assembles the plain message in one WipedText and encodes it
 * into a second. bearer_message does not examine the token itself, so token_problem has to be
 * asked first. Nothing is kept between calls.
 */
#include "probe/bearer_login.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/text.h"
#include "probe/conversation.h"
#include "probe/secret_command.h"

namespace {

// Shown of an error challenge that names no status.
constexpr std::size_t kChallengeShown = 200;

// The digit's value from 0 to 63 ('a' gives 26, '0' gives 52), or -1 for all else, the padding '='
// included, which is what ends the decoding loop.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Decodes base64, stopping at the padding or the first character that is none of its digits.
std::string base64_decoded(const std::string& text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = base64_value(c);
        if (value < 0) {
            break;
        }
        // Fewer than 8 bits wait here between rounds; older ones shift out harmlessly. "AQ=="
        // gives the values 0 and 16: after 12 bits, 16 >> 4 yields the byte 1, and the 4 bits left
        // over are dropped at '='.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

} // namespace

const char* bearer_mechanism(Auth auth)
{
    return auth == Auth::oauthbearer ? "OAUTHBEARER" : "XOAUTH2";
}

std::string token_problem(const char* token)
{
    // Looking one byte past the limit tells a token of exactly kSecretLimit from a longer one
    // without scanning the rest.
    const std::size_t length = strnlen(token, kSecretLimit + 1);
    if (length == 0) {
        return "the token is empty";
    }
    if (length > kSecretLimit) {
        return "the token is longer than " + std::to_string(kSecretLimit / 1024) + " KiB";
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        if (c == '\r' || c == '\n') {
            return "the token holds a line break";
        }
        if (is_control(c)) {
            return "the token holds a control character";
        }
    }
    return {};
}

std::unique_ptr<WipedText> bearer_message(Auth auth, const char* user, const char* token,
                                          const std::string& host, int port)
{
    const std::size_t user_size = std::strlen(user);
    const std::size_t token_size = std::strlen(token);
    // An upper bound: an escaped character of the user grows to three, and 64 covers the fixed
    // words, the separators and the port's digits.
    WipedText message(3 * user_size + token_size + host.size() + 64);
    if (auth == Auth::oauthbearer) {
        message.add("n,a=");
        // One pass over the original name, so the '=' of an inserted "=2C" is not escaped again:
        // "a,b" becomes "a=2Cb".
        for (std::size_t i = 0; i < user_size; ++i) {
            if (user[i] == ',') {
                message.add("=2C");
            } else if (user[i] == '=') {
                message.add("=3D");
            } else {
                message.add(user[i]);
            }
        }
        message.add(",\x01host=");
        message.add(host);
        message.add("\x01port=");
        message.add(std::to_string(port));
        message.add('\x01');
    } else {
        message.add("user=");
        message.add(user, user_size);
        message.add('\x01');
    }
    message.add("auth=Bearer ");
    message.add(token, token_size);
    message.add("\x01\x01");
    auto encoded = std::make_unique<WipedText>(base64_size(message.size()));
    add_base64(*encoded, message);
    return encoded;
}

const char* challenge_answer(Auth auth)
{
    return auth == Auth::oauthbearer ? "AQ==" : "";
}

std::string challenge_reason(const std::string& base64)
{
    const std::string text = base64_decoded(base64);
    // {"status":"invalid_token",...} (RFC 7628 3.2.2) or Google's {"status":"401",...}: the
    // value is a plain string, and that is all that is read of the JSON.
    const std::size_t key = text.find("\"status\"");
    if (key != std::string::npos) {
        // 8 is the length of the quoted key. In {"status":"401"} the key is at 1, the scan starts
        // at 9, the value's quotes are at 10 and 14, and the result is "status 401". A value that
        // is unquoted, unterminated or too long falls through to the decoded text.
        std::size_t at = key + 8;
        while (at < text.size() && (text[at] == ' ' || text[at] == ':')) {
            ++at;
        }
        if (at < text.size() && text[at] == '"') {
            const std::size_t end = text.find('"', at + 1);
            if (end != std::string::npos && end - at - 1 <= kChallengeShown) {
                return "status " + printable(text.substr(at + 1, end - at - 1));
            }
        }
    }
    if (text.empty()) {
        return {};
    }
    return printable(text.size() > kChallengeShown ? text.substr(0, kChallengeShown) + "..." : text);
}

std::unique_ptr<WipedText> bearer_message(const CheckTarget& target)
{
    std::string host = target.host;
    // OAUTHBEARER's message names a host, so a target without one gets its IPv4 address in dotted
    // form.
    if (host.empty()) {
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &target.address.sin_addr, dotted, sizeof dotted);
        host = dotted;
    }
    return bearer_message(target.auth, target.user, target.pass, host, ntohs(target.address.sin_port));
}
