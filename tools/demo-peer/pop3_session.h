// One POP3 conversation as the demo peer holds it: the answers of a simple server that reports
// the size of the box in its reply to the password, like "+OK alice has 3 messages (1200 octets)".
// Every user name and every password are accepted; the box holds no real mail.
#pragma once

#include <string>
#include <string_view>

namespace demo {

// Each message counts as this many octets in the replies.
inline constexpr int kOctetsPerMessage = 400;

std::string greeting(); // with its CR LF

class Session {
  public:
    struct Reply {
        std::string text; // with CR LF
        bool close = false;
    };

    // The answer to one command line (without its line end). `messages` is what the box holds
    // at this moment.
    Reply answer(std::string_view line, int messages);

    bool logged_in() const { return logged_in_; }
    const std::string& user() const { return user_; } // printable, for the log

  private:
    std::string user_;
    bool has_user_ = false;
    bool logged_in_ = false;
};

// "3 messages (1200 octets)", "1 message (400 octets)".
std::string box_size(int messages);

} // namespace demo
