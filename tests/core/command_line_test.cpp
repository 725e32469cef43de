// The command line: which arguments are accepted and what each sets.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/globals.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    int accepted;
    ULONG intervall;
    LONG x;
    LONG y;
    int mail;
    int verbose;
};

int run_param(std::vector<std::string> arguments)
{
    reset_globals();
    arguments.insert(arguments.begin(), "yotra");
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return param(static_cast<int>(arguments.size()), argv.data());
}

// The arguments as a test name: "-x=5 -t=10" is x_5__t_10.
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const std::string& argument : info.param.arguments) {
        name += name.empty() ? "" : "__";
        if (argument == "-") {
            name += "dash";
            continue;
        }
        std::size_t at = 0;
        if (argument.front() == '-') {
            at = 1;
        } else {
            name += "nodash_";
        }
        for (; at < argument.size(); ++at) {
            const char c = argument[at];
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                name += c;
            } else {
                name += c == '-' ? "minus" : "_";
            }
        }
    }
    return name.empty() ? "none" : name;
}

class ParamTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParamTest, SetsTheOptionsAndTellsWhetherTheLineWasAccepted)
{
    const Case& c = GetParam();
    EXPECT_EQ(run_param(c.arguments), c.accepted);
    EXPECT_EQ(intervall, c.intervall);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(mail.load(), c.mail);
    EXPECT_EQ(verbose.load(), c.verbose);
}

// Numbers too long for 32 bits wrap around modulo 2^32: 4294967296 + 45 reads as 45, and a
// position that wraps past 2^31 turns negative and so counts as not given.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamTest,
    ::testing::Values(Case{{}, 1, 600, -1, -1, 1, 0},       // defaults
                      Case{{"-t=30"}, 0, 30, -1, -1, 1, 0}, // must be above 30
                      Case{{"-t=31"}, 1, 31, -1, -1, 1, 0}, Case{{"-t=0031"}, 1, 31, -1, -1, 1, 0},
                      Case{{"-t=0030"}, 0, 30, -1, -1, 1, 0},
                      Case{{"-t"}, 0, 0, -1, -1, 1, 0},       // no digit reads as 0
                      Case{{"-x=-50"}, 1, 600, 50, -1, 1, 0}, // the minus is skipped
                      Case{{"-x=0", "-y=0"}, 1, 600, 0, 0, 1, 0}, Case{{"-x"}, 1, 600, 0, -1, 1, 0},
                      Case{{"-mx=5"}, 1, 600, -1, -1, 0, 0}, // only -m counts
                      Case{{"-mail"}, 1, 600, -1, -1, 0, 0},
                      Case{{"-t=10", "-x=5"}, 0, 10, -1, -1, 1, 0}, // stops at the first
                      Case{{"-x=5", "-t=10"}, 0, 10, 5, -1, 1, 0}, Case{{"-tfoo45bar"}, 1, 45, -1, -1, 1, 0},
                      Case{{"-t45"}, 1, 45, -1, -1, 1, 0}, Case{{"-t=45abc"}, 1, 45, -1, -1, 1, 0},
                      Case{{"-v"}, 1, 600, -1, -1, 1, 1}, Case{{"-q"}, 0, 600, -1, -1, 1, 0},
                      Case{{"-M"}, 0, 600, -1, -1, 1, 0}, // case-sensitive
                      Case{{"-"}, 0, 600, -1, -1, 1, 0}, Case{{"x=5"}, 0, 600, -1, -1, 1, 0},
                      Case{{"-x=5", "-x=7", "-t=40", "-t=50"}, 1, 50, 7, -1, 1, 0}, // the last counts
                      Case{{"-t=99", "-t=20"}, 0, 20, -1, -1, 1, 0},                // each -t on its own
                      Case{{"-t=4294967341"}, 1, 45, -1, -1, 1, 0},                 // wraps to 45
                      Case{{"-t=4294967296"}, 0, 0, -1, -1, 1, 0},                  // wraps to 0
                      Case{{"-x=3000000000"}, 1, 600, -1294967296, -1, 1, 0},       // negative: not given
                      Case{{"-y=99999999999"}, 1, 600, -1, 1215752191, 1, 0},
                      Case{{"-m", "-v", "-x=10", "-y=20", "-t=100"}, 1, 100, 10, 20, 0, 1}),
    case_name);

} // namespace
