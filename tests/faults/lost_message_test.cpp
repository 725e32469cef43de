// Messages for the user when no box can be shown: each is replaced by one beep, the program
// carries on as after a closed box, and a pending message stays pending, so the next repaint
// that can show a box shows it.
#include <gtest/gtest.h>

#include "account/host.h"
#include "account_entry.h"
#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "program_fixture.h"

namespace {

class LostMessage : public ProgramTest {};

::testing::AssertionResult beeped(const headless::Desktop& desktop, std::size_t times)
{
    if (!eventually([&] { return desktop.beeps().size() >= times; })) {
        return ::testing::AssertionFailure() << desktop.beeps().size() << " beeps, " << times << " expected";
    }
    for (const auto& beep : desktop.beeps()) {
        if (beep.frequency != 1000 || beep.duration_ms != 200) {
            return ::testing::AssertionFailure()
                   << "a beep of " << beep.frequency << " Hz for " << beep.duration_ms << " ms";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(LostMessage, TheUsageTextIsABeepAndTheProgramStillEndsAfterCreation)
{
    write_account(closed_port());
    remember_folder();
    desktop.fail_boxes(1);
    start({"-q"});
    EXPECT_TRUE(beeped(desktop, 1));
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_EQ(desktop.beeps().size(), 1u);
    EXPECT_TRUE(desktop.frame()->shown) << "creation did not go on after the lost usage text";
    EXPECT_TRUE(folder_unchanged());
}

// The check's message after the repaint: lost once, still pending, shown by the next repaint.
TEST_F(LostMessage, APendingMessageIsShownByTheNextRepaintThatCan)
{
    write_account(closed_port());
    desktop.fail_boxes(1);
    start_shown({"-v"});
    EXPECT_TRUE(beeped(desktop, 1));
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_EQ(msg_copy(), "Connect verweigert") << "the lost message was dropped";
    EXPECT_EQ(line1(), "Net");
    EXPECT_EQ(line2(), "down");

    desktop.uncover();
    auto box = desktop.wait_box(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Connect verweigert");
    desktop.press_ok();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_EQ(desktop.beeps().size(), 1u);
    desktop.fail_boxes(1);
    desktop.close_from_window_list();
    // The close handling's box is lost as well; the program ends all the same.
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(beeped(desktop, 2));
    EXPECT_EQ(desktop.boxes().size(), 1u);
}

// A server that does not greet with "+OK" ends the program; with no box its message is a
// beep from the close handling, and the end is not held up by the lost box.
TEST_F(LostMessage, ABadGreetingEndsTheProgramWithABeep)
{
    pop3::Peer peer({pop3::send_line("-ERR go away")});
    write_account(peer.port(), kUser, kPass);
    remember_folder();
    desktop.fail_boxes(5);
    start();
    ASSERT_TRUE(desktop.advance(2000));
    ASSERT_TRUE(eventually([] { return nolp_on == 0; }));
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(beeped(desktop, 1));
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_EQ(static_cast<int>(desktop.beeps().size()), desktop.box_calls())
        << "a message neither shown nor beeped";
    EXPECT_EQ(msg_copy(), "Kein +OK vom Server, sondern:\n-ERR go away");
    EXPECT_TRUE(folder_unchanged());
    peer.stop();
    EXPECT_TRUE(probes_ended());
}

hostent* finds_nothing(const char*)
{
    return nullptr;
}

// At the first start the message about a host that is no address is lost to a beep; the
// account is stored all the same, as after a read message, and the program ends.
TEST_F(LostMessage, TheRefusedHostIsABeepAndTheAccountIsStoredAllTheSame)
{
    const HostLookup before = set_host_lookup(finds_nothing);
    desktop.fail_boxes(1);
    start();
    EXPECT_TRUE(enter_account(desktop, {"mail.invalid", "110", kUser, kPass}).empty());
    EXPECT_TRUE(beeped(desktop, 1));
    ASSERT_TRUE(desktop.advance(2000));
    wait_probe_done();
    ASSERT_TRUE(desktop.advance(2000));
    EXPECT_EQ(wait_exit(), 0);
    set_host_lookup(before);
    EXPECT_TRUE(desktop.boxes().empty());
    const auto files = folder_contents(folder);
    ASSERT_EQ(files.size(), 1u) << "more than the settings file";
    const std::string& bytes = files.begin()->second;
    ASSERT_EQ(files.begin()->first, "yotra33.ini");
    // Family and address zero, port 110, then the two texts: 18 bytes and a pair per character.
    ASSERT_EQ(bytes.size(), 18u + 2 * std::string(kPass).size());
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x6E", 4));
}

} // namespace
