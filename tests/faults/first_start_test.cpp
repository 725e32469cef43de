// Start-up calls failing at the first start, when the account is still to be asked for: before
// the window exists nothing is asked and nothing is written; after the dialog was answered the
// account is on disk whole, although the program then ends with -1.
#include <gtest/gtest.h>

#include "account/settings_file.h"
#include "account_entry.h"
#include "core/globals.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

class FirstStartFailure : public ProgramTest, public ::testing::WithParamInterface<Call> {};

// GoogleTest needs a distinct name for each parameter, so a call added to the list below needs its
// own case here: two falling to "other" would clash.
std::string call_name(const ::testing::TestParamInfo<Call>& info)
{
    switch (info.param) {
    case Call::WinInitialize:
        return "WinInitialize";
    case Call::WinCreateMsgQueue:
        return "WinCreateMsgQueue";
    case Call::WinRegisterClass:
        return "WinRegisterClass";
    case Call::WinCreateStdWindow:
        return "WinCreateStdWindow";
    default:
        return "other";
    }
}

TEST_P(FirstStartFailure, BeforeTheWindowAsksNothingAndWritesNothing)
{
    // The fault has to be armed before start(), because the calls under test are made during
    // start-up.
    desktop.fail(GetParam(), Fault{.fail = true, .with_error_info = true, .rc = 0});
    start();
    EXPECT_EQ(wait_exit(), -1);
    EXPECT_FALSE(desktop.dialog());
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_TRUE(desktop.beeps().empty());
    // The test writes no account itself, so an entry in the folder would come from the program.
    EXPECT_TRUE(folder_contents(folder).empty()) << "something was written";
    EXPECT_TRUE(at_rest());
}

INSTANTIATE_TEST_SUITE_P(EachCall, FirstStartFailure,
                         ::testing::Values(Call::WinInitialize, Call::WinCreateMsgQueue,
                                           Call::WinRegisterClass, Call::WinCreateStdWindow),
                         call_name);

TEST_F(ProgramTest, AWindowThatCannotBePlacedKeepsTheAccountEnteredBeforeIt)
{
    pop3::Peer peer(answers(2));
    desktop.fail(Call::WinSetWindowPos, Fault{.fail = true, .with_error_info = true, .rc = 0});
    start();
    EXPECT_TRUE(enter_account(desktop, {"127.0.0.1", std::to_string(peer.port()), kUser, kPass}).empty());
    // Start-up waits on the desktop's clock before and after it starts the check. The first
    // advance ends the first wait, the check then finishes in real time, and the second advance
    // ends the second wait.
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(wait_exit(), -1);
    EXPECT_TRUE(desktop.boxes().empty());

    const auto files = folder_contents(folder);
    ASSERT_EQ(files.size(), 1u) << "more than the settings file";
    sockaddr_in stored{};
    char stored_user[kTextSize];
    char stored_pass[kTextSize];
    ASSERT_TRUE(read_settings_file(kSettingsFile, stored, stored_user, stored_pass));
    EXPECT_EQ(stored.sin_family, AF_INET);
    EXPECT_EQ(ntohs(stored.sin_port), peer.port());
    EXPECT_EQ(ntohl(stored.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_STREQ(stored_user, kUser);
    // Compared inside EXPECT_TRUE because EXPECT_STREQ would print both passwords on a failure.
    EXPECT_TRUE(std::string(stored_pass) == kPass) << "the stored password differs";
    peer.stop();
    EXPECT_TRUE(probes_ended());
}

} // namespace
