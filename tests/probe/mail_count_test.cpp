// Taking the count out of the reply to the password.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>

#include "probe/mail_count.h"

namespace {

struct Count {
    const char* reply;
    int found; // mail_count's result
    int n_mail;
};

void PrintTo(const Count& c, std::ostream* os)
{
    *os << '"' << c.reply << '"';
}

class MailCount : public ::testing::TestWithParam<Count> {};

TEST_P(MailCount, FirstDigitsAfterFirstHas)
{
    const Count& c = GetParam();
    int n_mail = -1;
    EXPECT_EQ(mail_count(c.reply, &n_mail), c.found) << c.reply;
    if (c.found) {
        EXPECT_EQ(n_mail, c.n_mail) << c.reply;
    } else {
        EXPECT_EQ(n_mail, -1) << "n_mail written without a count: " << c.reply;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, MailCount,
    ::testing::Values(Count{"+OK alice has 2 messages (980 octets)", 1, 2},
                      Count{"+OK alice has 12 messages", 1, 12}, Count{"+OK alice has 0 messages", 1, 0},
                      Count{"+OK alice has no messages (0 octets)", 1, 0}, Count{"+OK has 5", 1, 5},
                      Count{"has 7", 1, 7}, Count{"+OK 42 x, alice has 3 of 9", 1, 3},
                      Count{"+OK alice has 4 messages, has 8", 1, 4}, Count{"+OK alice has 007", 1, 7},
                      Count{"+OK has-no has 6", 1, 6}, Count{"+OK alice has 2147483647 messages", 1, INT_MAX},
                      Count{"+OK alice has 2147483648 messages", 1, INT_MAX},
                      Count{"+OK alice has 123456789012 messages", 1, INT_MAX},
                      Count{"+OK alice has 99999999999999999999999999 messages", 1, INT_MAX},
                      Count{"+OK Logged in.", 0, 0}, Count{"+OK alice Has 3", 0, 0},
                      Count{"+OK alice has", 0, 0}, Count{"+OK alice has3", 0, 0},
                      Count{"+OK alice has messages", 0, 0}, Count{"", 0, 0},
                      Count{"+OK alice has \xb2\xb3 messages", 0, 0}),
    [](const ::testing::TestParamInfo<Count>& info) {
        // The reply as a name: letters and digits kept, a byte past ASCII as x and its hex
        // value, every other run of characters one underscore.
        std::string name;
        for (const unsigned char c : std::string(info.param.reply)) {
            if (std::isalnum(c) != 0 && c < 0x80) {
                name += static_cast<char>(c);
            } else if (c >= 0x80) {
                const char* hex = "0123456789ABCDEF";
                name += 'x';
                name += hex[c >> 4];
                name += hex[c & 15];
            } else if (!name.empty() && name.back() != '_') {
                name += '_';
            }
        }
        while (!name.empty() && name.back() == '_') {
            name.pop_back();
        }
        return name.empty() ? std::string("empty") : name;
    });

} // namespace
