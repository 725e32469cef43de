// The watchdog ends a check whose password command hangs as it ends any other: the run returns
// at once, the command and its whole process group are gone, no descriptor of the run is left,
// no connection was made, and only the watchdog's status shows.
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/account_record.h"
#include "core/globals.h"
#include "pop3_peer.h"
#include "probe_fixture.h"
#include "process_state.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

TEST_F(ProbeTest, KilledWhileThePasswordCommandRunsEndsTheCommandToo)
{
    pop3::Peer peer(pop3::Script{pop3::send_line("+OK ready"), pop3::close_connection()});
    set_account(peer.address(), 1, 1);
    TempFolder folder;
    const std::string pid_file = folder.file("pid");
    // The command's shell starts a child in its group, notes the group's id, and hangs; the
    // command's own limit (10 s) is far away.
    account_record = {true,
                      "alice",
                      "127.0.0.1",
                      Security::none,
                      "",
                      Protocol::pop3,
                      "INBOX",
                      "sh -c 'sleep 1000 & read -r _ _ _ _ g _ < /proc/$$/stat; echo $g > " + pid_file +
                          ".tmp && mv " + pid_file + ".tmp " + pid_file + " && wait'"};
    const int descriptors_before = open_descriptors();

    const auto run = start_killable();
    ASSERT_TRUE(eventually([&] { return std::ifstream(pid_file).good(); })) << "the command never ran";
    pid_t group = 0;
    std::ifstream(pid_file) >> group;
    ASSERT_GT(group, 1);
    kill_as_the_watchdog(*run);
    ASSERT_FALSE(HasFatalFailure());

    // The shell and the group's guard are reaped by the run; the shell's child, orphaned and
    // killed, by init a moment later.
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }))
        << "a process of the command's group is still there";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << "a descriptor of the run is still open";
    EXPECT_EQ(peer.connections(), 0) << "the run connected while the command had not answered";
    expect_only_the_watchdogs_status();
}

} // namespace
} // namespace probe_test
