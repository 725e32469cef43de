// The account at the level of the whole program: the first start asks before the window shows
// and the first check logs in with the account entered, a cancelled dialog ends the program,
// and a later start reads the file, asks nothing and logs in with the stored account.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "account/host.h"
#include "account/settings_file.h"
#include "account_entry.h"
#include "account_test_support.h"
#include "core/globals.h"
#include "nolp.h"
#include "pop3_peer.h"
#include "program_fixture.h"
#include "required_tool.h"
#include "umask_scope.h"

namespace {

using namespace account_test;

// The file's 16 address bytes for family, port and address a.b.c.d.
Bytes address_part(unsigned family, int port, unsigned a, unsigned b, unsigned c, unsigned d)
{
    return {static_cast<unsigned char>(family),
            0,
            static_cast<unsigned char>((port >> 8) & 0xFF),
            static_cast<unsigned char>(port & 0xFF),
            static_cast<unsigned char>(a),
            static_cast<unsigned char>(b),
            static_cast<unsigned char>(c),
            static_cast<unsigned char>(d),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

// A server that greets, takes both lines of the login and reports two messages.
pop3::Script mailbox_with_two()
{
    return {pop3::send_line("+OK ready"),
            pop3::expect_line(),
            pop3::send_line("+OK"),
            pop3::expect_line(),
            pop3::send_line("+OK ab has 2 messages"),
            pop3::stay_silent()};
}

class FirstStart : public ProgramTest {
  protected:
    void TearDown() override
    {
        set_host_lookup(nullptr);
        ProgramTest::TearDown();
    }

    // Window creation after the settings step: the first wait, the first check, the second wait.
    void finish_creation()
    {
        ASSERT_TRUE(desktop.advance(2000));
        wait_probe_done();
        ASSERT_TRUE(desktop.advance(2000));
    }

    std::optional<Bytes> settings_file() const { return read_bytes((folder / "yotra33.ini").string()); }
};

TEST_F(FirstStart, AsksBeforeTheWindowShowsAndKeepsTheAccount)
{
    pop3::Peer peer(mailbox_with_two());
    const UmaskScope permissive(0); // the file is owner-only all the same
    start();
    const auto view = desktop.wait_dialog();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->owner, HWND{0});
    EXPECT_FALSE(desktop.frame() && desktop.frame()->shown) << "the window showed before the dialog";
    EXPECT_FALSE(settings_file().has_value());

    EXPECT_TRUE(enter_account(desktop, {"127.0.0.1", std::to_string(peer.port()), "ab", "xyz"}).empty())
        << "a port number brought a warning";
    finish_creation();
    ASSERT_TRUE(desktop.wait_idle());
    ASSERT_TRUE(desktop.frame() && desktop.frame()->shown);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_FALSE(ended());

    const auto bytes = settings_file();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(same_file(*bytes, concat(address_part(AF_INET, peer.port(), 127, 0, 0, 1), kTextsAbXyz)));
    struct stat st {};
    ASSERT_EQ(::stat((folder / "yotra33.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0600});

    // The first check went to the entered address and logged in with the entered account.
    ASSERT_TRUE(peer.wait_for_lines(0, 2));
    const auto record = peer.record(0);
    EXPECT_EQ(record.lines[0], "user ab\r\n");
    EXPECT_TRUE(same_secret(record.lines[1], "pass xyz\r\n"));
}

// What the dialog's end or a refused host leave in the file, and the messages, are the settings
// step's own (tests/account/settings_step_test.cpp); here: the program ends after creation.
TEST_F(FirstStart, CancelledDialogEndsTheProgramAndWritesNothing)
{
    start();
    EXPECT_TRUE(enter_account(desktop, {"127.0.0.1", std::nullopt, "ab", ""}, ID_BTN_CANCEL).empty());
    finish_creation();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(FirstStart, LaterStartReadsTheFileAndAsksNothing)
{
    pop3::Peer peer(mailbox_with_two());
    write_account(peer.port(), "ab", "xyz");
    const auto before = settings_file();
    ASSERT_TRUE(before.has_value());

    start();
    // With the file there, creation runs straight through: no dialog holds it up.
    finish_creation();
    ASSERT_TRUE(desktop.wait_idle());
    EXPECT_FALSE(desktop.dialog().has_value());
    ASSERT_TRUE(desktop.frame() && desktop.frame()->shown);
    EXPECT_TRUE(desktop.boxes().empty());
    EXPECT_STREQ(host, "");
    EXPECT_EQ(port, 0);

    ASSERT_TRUE(peer.wait_for_lines(0, 2));
    EXPECT_EQ(peer.record(0).lines[0], "user ab\r\n");
    EXPECT_TRUE(same_secret(peer.record(0).lines[1], "pass xyz\r\n"));
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {}),
              std::vector<std::filesystem::path>{folder / "yotra33.ini"});
}

// A connection file that another user wrote, or could have written, would say where the stored
// password goes: the program names the file and the fix, ends, and no check connects at all.
struct Distrusted {
    const char* name;
    mode_t mode;
    bool to_nobody;      // given to another user (takes root)
    std::string message; // the box's text begins with it
    std::string text = "user = alice\nhost = 127.0.0.1\nsecurity = none\n";
};

void PrintTo(const Distrusted& d, std::ostream* os)
{
    *os << d.name;
}

const Distrusted kDistrusted[] = {
    {"writable_by_the_group", 0664, false,
     "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
     "yotra-connection.conf"},
    {"writable_by_every_user", 0666, false,
     "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
     "yotra-connection.conf"},
    {"owned_by_another_user", 0644, true, "yotra-connection.conf is owned by user 65534"},
    {"imap_writable_by_the_group", 0664, false,
     "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
     "yotra-connection.conf",
     "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\n"},
    {"imap_owned_by_another_user", 0644, true, "yotra-connection.conf is owned by user 65534",
     "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\nmailbox = Work\n"},
};

class DistrustedConnectionFile : public FirstStart, public ::testing::WithParamInterface<Distrusted> {};

TEST_P(DistrustedConnectionFile, EndsTheProgramWithABoxAndNoConnection)
{
    const Distrusted& d = GetParam();
    if (d.to_nobody) {
        // Giving a file away takes root: CI runs as root, a developer's machine may not.
        YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
    }
    pop3::Peer peer(mailbox_with_two());
    write_account(peer.port(), "alice", "xyz");
    const std::string conf = (folder / "yotra-connection.conf").string();
    {
        std::ofstream out(conf);
        out << d.text;
    }
    ASSERT_EQ(::chmod(conf.c_str(), d.mode), 0);
    if (d.to_nobody) {
        ASSERT_EQ(::chown(conf.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }

    start();
    const auto box = desktop.wait_box(0);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text.rfind(d.message, 0), 0u) << box->text;
    EXPECT_FALSE(desktop.dialog().has_value());
    desktop.press_ok();
    finish_creation();
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(desktop.boxes().size(), 1u);
    EXPECT_EQ(peer.connections(), 0) << "a check connected with the distrusted file's settings";
}

INSTANTIATE_TEST_SUITE_P(FirstStart, DistrustedConnectionFile, ::testing::ValuesIn(kDistrusted),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
