// A password command still running when the program ends goes with it, whatever way the
// program ends: its window closed (the program returns and exits), SIGTERM, or even SIGKILL,
// which leaves the program no moment of its own. Each program here is a child of the test that
// runs a command on a probe thread and then ends; the command's whole group must be gone after.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "eventually.h"
#include "pm/dos.h"
#include "probe/secret_command.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

struct Ending {
    const char* name;
    void (*end)();
    std::function<bool(int)> ended_so;
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

// The command of the program below: it starts a child in its group, notes the group, and hangs
// far beyond any limit.
std::string hanging_command(const std::string& group_file)
{
    return "sh -c 'sleep 1000 & read -r _ _ _ _ g _ < /proc/$$/stat; echo $g > " + group_file +
           ".tmp && mv " + group_file + ".tmp " + group_file + " && wait'";
}

struct Program {
    std::string command;
};

void probe(void* arg)
{
    run_secret_command(static_cast<Program*>(arg)->command);
}

// The program: a probe thread runs the command; once it runs, the program ends as asked.
[[noreturn]] void run_and_end(const std::string& group_file, void (*end)())
{
    secret_command_milliseconds = 600000;
    // Never freed (and never a leak): the probe thread still holds it while the process exits.
    static Program* const program = new Program{hanging_command(group_file)};
    if (_beginthread(probe, nullptr, 65536, program) == static_cast<TID>(-1) ||
        !eventually([&] { return std::ifstream(group_file).good(); }, 10s)) {
        std::_Exit(99);
    }
    end();
    std::_Exit(98);
}

const Ending kEndings[] = {
    // The window closed: the message loop ends, main returns, and the process exits while the
    // probe thread still waits for the command.
    {"window_closed", [] { std::exit(0); }, ::testing::ExitedWithCode(0)},
    {"sigterm", [] { ::raise(SIGTERM); }, ::testing::KilledBySignal(SIGTERM)},
    {"sigkill", [] { ::raise(SIGKILL); }, ::testing::KilledBySignal(SIGKILL)},
};

class SecretCommandEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(SecretCommandEnd, TheCommandsGroupGoesWithTheProgram)
{
    // The program is forked at the point below, so that it shares the test's names.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempFolder folder;
    const std::string group_file = folder.file("group");
    EXPECT_EXIT(run_and_end(group_file, GetParam().end), GetParam().ended_so, "");

    pid_t group = 0;
    std::ifstream(group_file) >> group;
    ASSERT_GT(group, 1) << "the command never ran";
    // Orphans by now, killed, and reaped by init a moment later.
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 10s))
        << "a process of the command's group outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Probe, SecretCommandEnd, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
