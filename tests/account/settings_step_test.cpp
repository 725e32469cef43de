// The settings step on the headless desktop, each run in a folder of its own: the first start
// asks with the dialog and writes the file, a later start reads it and asks nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "account/host.h"
#include "account/settings_file.h"
#include "account/settings_step.h"
#include "account_entry.h"
#include "account_test_support.h"
#include "core/globals.h"
#include "core/status.h"
#include "headless/headless.h"
#include "nolp.h"
#include "pm/testing.h"
#include "required_tool.h"
#include "resources.h"
#include "umask_scope.h"
#include "window_thread.h"

namespace {

using namespace account_test;

constexpr const char* kPortWarning = "Please enter only the port number";

using Entry = AccountEntry;

// One run of settings_step for a client window of its own, in a fresh current folder.
class StepRun {
  public:
    StepRun()
    {
        reset_globals();
        bind_yotra_resources();
        if (::chdir(folder.path().c_str()) != 0) {
            ADD_FAILURE() << "cannot enter " << folder.path();
        }
    }
    ~StepRun()
    {
        set_host_lookup(nullptr);
        ::chdir(std::filesystem::temp_directory_path().c_str());
    }

    void start()
    {
        program_.start([this](HAB anchor) {
            WinRegisterClass(anchor, "AccountStepTest", WinDefWindowProc, 0, 0);
            ULONG flags = FCF_TASKLIST;
            HWND client = NULLHANDLE;
            const HWND frame_window = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "AccountStepTest", "step",
                                                         0, NULLHANDLE, 1000, &client);
            settings_step(client);
            QMSG message{};
            while (WinPeekMsg(anchor, &message, NULLHANDLE, 0, 0, PM_REMOVE)) {
                if (message.msg == WM_QUIT && message.hwnd == client) {
                    ++quits_;
                }
            }
            WinDestroyWindow(frame_window);
        });
    }

    // Fills the dialog and presses OK; port warnings on the way are answered.
    void enter(const Entry& entry)
    {
        // Counted from the warnings answered: a box that follows OK may be up already.
        const std::size_t before = desktop.boxes().size();
        const std::vector<std::string> warnings = enter_account(desktop, entry);
        for (const std::string& warning : warnings) {
            EXPECT_EQ(warning, kPortWarning);
        }
        warnings_ = before + warnings.size();
    }

    bool wait_done() { return program_.wait_done(); }
    int quits() const { return quits_; }

    // Boxes shown after the dialog's port warnings.
    std::vector<headless::BoxRecord> later_boxes() const
    {
        const auto boxes = desktop.boxes();
        return {boxes.begin() + static_cast<std::ptrdiff_t>(warnings_), boxes.end()};
    }

    std::optional<Bytes> settings_file() const { return read_bytes(folder.file("yotra33.ini")); }

    TempFolder folder;
    headless::Desktop desktop;

  private:
    WindowThread program_{desktop};
    int quits_ = 0;
    std::size_t warnings_ = 0;
};

TEST(SettingsStep, FirstStartAsksAndWritesTheFile)
{
    struct Case {
        const char* name;
        Entry entry;
        Bytes file;
    };
    const Case cases[] = {
        {"dotted host, port untouched",
         {"10.1.2.3", std::nullopt, "ab", "xyz"},
         concat({0x02, 0x00, 0x00, 0x6E, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz)},
        {"port -5 kept as 65531",
         {"10.1.2.3", "-5", "ab", "xyz"},
         concat({0x02, 0x00, 0xFF, 0xFB, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz)},
        {"port 70000 kept as 4464",
         {"10.1.2.3", "70000", "ab", "xyz"},
         concat({0x02, 0x00, 0x11, 0x70, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz)},
        {"name from the hosts file, empty texts",
         {"localhost", "995", "", ""},
         {0x02, 0x00, 0x03, 0xE3, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, kEnd, kEnd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        const UmaskScope permissive(0); // the file is owner-only all the same
        run.start();
        run.enter(c.entry);
        ASSERT_TRUE(run.wait_done());

        EXPECT_TRUE(run.later_boxes().empty()) << "an accepted account brought a message";
        EXPECT_EQ(run.quits(), 0);
        const auto bytes = run.settings_file();
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(same_file(*bytes, c.file));
        struct stat st {};
        ASSERT_EQ(::stat(run.folder.file("yotra33.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t{0600});
        EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra33.ini"});
        EXPECT_EQ(address_bytes(server), Bytes(c.file.begin(), c.file.begin() + 16));
        EXPECT_EQ(std::string(host), c.entry.host);
        EXPECT_EQ(std::string(user), c.entry.user);
        EXPECT_TRUE(same_secret(pass, c.entry.pass));
    }
}

hostent* finds_nothing(const char*)
{
    return nullptr;
}

// A host that is neither dotted nor found: one message naming it, the end asked for, and the
// file written all the same with family 0 and address 0.
TEST(SettingsStep, RefusedHostIsReportedAndStoredAsZero)
{
    struct Case {
        const char* name;
        const char* host;
        bool fake_lookup; // the empty text is refused by the resolver itself, without a query
    };
    const Case cases[] = {
        {"name not found", "no-such-host.example", true},
        {"empty host text", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        if (c.fake_lookup) {
            set_host_lookup(finds_nothing);
        }
        run.start();
        run.enter({c.host, "2110", "ab", "xyz"});
        const auto box = run.desktop.wait_box(run.desktop.boxes().size() - run.later_boxes().size());
        ASSERT_TRUE(box.has_value());
        const std::string message = std::string(c.host) + " is not a valid address or name";
        EXPECT_EQ(box->text, message);
        EXPECT_EQ(box->owner, HWND{0});
        run.desktop.press_ok();
        ASSERT_TRUE(run.wait_done()) << "the step did not go on after the message";

        EXPECT_EQ(run.later_boxes().size(), 1U);
        EXPECT_EQ(msg_copy(), message);
        EXPECT_EQ(run.quits(), 1);
        const auto bytes = run.settings_file();
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(
            same_file(*bytes, concat({0, 0, 0x08, 0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz)));
        EXPECT_EQ(address_bytes(server), Bytes(bytes->begin(), bytes->begin() + 16));
    }
}

// A dialog that ends without acceptance: the end is asked for, nothing is written, server
// stays all zero.
TEST(SettingsStep, DialogEndedWithoutAcceptanceWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(headless::Desktop&)> end;
    };
    const std::vector<Case> cases = {
        {"CANCEL", [](headless::Desktop& d) { d.press(ID_BTN_CANCEL); }},
        {"closed by the desktop", [](headless::Desktop& d) { d.close_dialog(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        run.start();
        ASSERT_TRUE(run.desktop.wait_dialog().has_value());
        run.desktop.type(ID_EF_HOST, "10.1.2.3");
        ASSERT_TRUE(run.desktop.wait_idle());
        c.end(run.desktop);
        ASSERT_TRUE(run.wait_done());
        EXPECT_EQ(run.quits(), 1);
        EXPECT_TRUE(run.folder.entries().empty());
        EXPECT_EQ(address_bytes(server), Bytes(16, 0));
        EXPECT_TRUE(run.desktop.boxes().empty());
    }
}

// A file present at start, whole or damaged: read as it is, nothing asked, nothing written.
TEST(SettingsStep, LaterStartReadsTheFileAndAsksNothing)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* user;
        const char* pass;
    };
    const Case cases[] = {
        {"written by a first start",
         concat({0x02, 0x00, 0x00, 0x6E, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz), "ab", "xyz"},
        {"refused host stored as zero",
         concat({0, 0, 0x08, 0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kTextsAbXyz), "ab", "xyz"},
        {"shorter than an address", {0x02, 0x00, 0x00, 0x6E, 10}, "", ""},
        {"empty", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        write_bytes(run.folder.file("yotra33.ini"), c.file);
        ASSERT_EQ(::chmod(run.folder.file("yotra33.ini").c_str(), 0640), 0);
        run.start();
        ASSERT_TRUE(run.wait_done()) << "the step waited for something";
        EXPECT_TRUE(run.desktop.boxes().empty());
        EXPECT_EQ(run.quits(), 0);

        Bytes address = c.file;
        address.resize(16, 0);
        EXPECT_EQ(address_bytes(server), address);
        EXPECT_STREQ(user, c.user);
        EXPECT_TRUE(same_secret(pass, c.pass));
        EXPECT_STREQ(host, "");
        EXPECT_EQ(port, 0);
        // Untouched: same bytes, same mode, nothing beside it.
        EXPECT_TRUE(same_file(run.settings_file().value_or(Bytes{}), c.file));
        struct stat st {};
        ASSERT_EQ(::stat(run.folder.file("yotra33.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t{0640});
        EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra33.ini"});
    }
}

// The current folder is gone, so the file can be neither read nor written: the account serves
// this run and nothing is reported.
TEST(SettingsStep, UnwritableFileStillServesTheRun)
{
    StepRun run;
    ASSERT_EQ(::rmdir(run.folder.path().c_str()), 0);
    run.start();
    run.enter({"10.1.2.3", std::nullopt, "ab", "xyz"});
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.later_boxes().empty());
    EXPECT_EQ(run.quits(), 0);
    EXPECT_EQ(address_bytes(server), Bytes({0x02, 0x00, 0x00, 0x6E, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(user, "ab");
    EXPECT_TRUE(same_secret(pass, "xyz"));
}

} // namespace

namespace {

// A dialog that cannot be shown (here: its template is missing) took no account: it is
// reported, the end is asked for, and no file is written that would keep later starts from
// asking.
TEST(SettingsStep, ADialogThatCannotBeShownWritesNothing)
{
    StepRun run;
    const RESOURCE no_dialog[] = {{RT_DLGINCLUDE, 1, "nolp.h", sizeof "nolp.h"}};
    PmBindResources(no_dialog, 1);
    run.start();
    auto box = run.desktop.wait_box(0);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text.rfind("Error\nWinDlgBox(): 0x", 0), 0u) << box->text;
    run.desktop.press_ok();
    ASSERT_TRUE(run.wait_done());
    bind_yotra_resources();
    EXPECT_EQ(run.quits(), 1);
    EXPECT_FALSE(run.settings_file().has_value());
}

} // namespace

// The connection file for today's servers beside the settings file.
namespace {

std::string text_of(const std::string& path)
{
    const auto bytes = read_bytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
}

// Readable by all and written by its owner only, whatever the umask: the mode a connection
// file is taken with.
void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, Bytes(text.begin(), text.end()));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

const std::string kAliceTls = "user = alice\nhost = pop.example.org\nsecurity = tls\n";

} // namespace

TEST(SettingsStep, Port995InTheDialogWritesAConnectionFileForTls)
{
    StepRun run;
    run.start();
    run.enter({"127.0.0.1", "995", "alice", "s3cret"});
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.later_boxes().empty());
    EXPECT_EQ(run.quits(), 0);
    EXPECT_EQ(run.folder.entries(), (std::vector<std::string>{"yotra-connection.conf", "yotra33.ini"}));
    const ConnectionRead back = read_connection_file(run.folder.file("yotra-connection.conf").c_str());
    ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
    EXPECT_EQ(back.setting.user, "alice");
    EXPECT_EQ(back.setting.host, "127.0.0.1");
    EXPECT_EQ(back.setting.security, Security::tls);
    EXPECT_EQ(back.setting.cafile, "");
    EXPECT_TRUE(account_record.present);
    EXPECT_EQ(account_record.host, "127.0.0.1");
    // The settings file keeps its layout: port 995 is bytes 03 E3.
    const auto ini = run.settings_file();
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(address_bytes(server), Bytes(ini->begin(), ini->begin() + 16));
    EXPECT_EQ((*ini)[2], 0x03);
    EXPECT_EQ((*ini)[3], 0xE3);
}

// Each port of today's servers in the dialog writes the file of its protocol and mode, with the
// POP3 one as it always was; any other port leaves the old conversation alone.
TEST(SettingsStep, ThePortsOfTodaysServersChooseTheProtocolAndMode)
{
    const std::string head = "# How yotra talks to the account in yotra33.ini (see yotra-account(1)).\n";
    const std::string pop3_note = "# security: tls (port 995), starttls (STLS, port 110) or none.\n";
    const std::string imap_note =
        "# security: tls (port 993), starttls (port 143) or none; IMAP counts the unread mail.\n";
    struct Case {
        const char* port;
        unsigned char high, low; // the port as yotra33.ini holds it
        std::string file;        // empty: none
    };
    const Case cases[] = {
        {"995", 0x03, 0xE3, head + pop3_note + "user = alice\nhost = 127.0.0.1\nsecurity = tls\n"},
        {"993", 0x03, 0xE1,
         head + imap_note + "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\n"},
        {"143", 0x00, 0x8F,
         head + imap_note + "user = alice\nhost = 127.0.0.1\nsecurity = starttls\nprotocol = imap\n"},
        {"110", 0x00, 0x6E, ""},
        {"1143", 0x04, 0x77, ""},
        {"994", 0x03, 0xE2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        StepRun run;
        run.start();
        run.enter({"127.0.0.1", c.port, "alice", "s3cret"});
        ASSERT_TRUE(run.wait_done());
        EXPECT_TRUE(run.later_boxes().empty());
        EXPECT_EQ(run.quits(), 0);
        const auto ini = run.settings_file();
        ASSERT_TRUE(ini.has_value());
        EXPECT_EQ((*ini)[2], c.high);
        EXPECT_EQ((*ini)[3], c.low);
        if (c.file.empty()) {
            EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra33.ini"});
            EXPECT_FALSE(account_record.present);
            continue;
        }
        EXPECT_EQ(text_of(run.folder.file("yotra-connection.conf")), c.file);
        const ConnectionRead back = read_connection_file(run.folder.file("yotra-connection.conf").c_str());
        ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
        // This run speaks what the next start reads.
        EXPECT_TRUE(account_record.present);
        EXPECT_EQ(account_record.protocol, back.setting.protocol);
        EXPECT_EQ(account_record.security, back.setting.security);
        EXPECT_EQ(account_record.mailbox, back.setting.mailbox);
        EXPECT_EQ(account_record.mailbox, "INBOX");
    }
}

TEST(SettingsStep, ANewSetupOnAnotherPortRemovesAStaleConnectionFile)
{
    StepRun run;
    write_text(run.folder.file("yotra-connection.conf"), kAliceTls);
    run.start();
    run.enter({"10.1.2.3", std::nullopt, "ab", "xyz"});
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.later_boxes().empty());
    EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra33.ini"});
    EXPECT_FALSE(account_record.present);
}

TEST(SettingsStep, LaterStartTakesTheConnectionFileOfItsAccount)
{
    StepRun run;
    sockaddr_in stored{};
    stored.sin_family = AF_INET;
    stored.sin_port = port_field(995);
    ASSERT_EQ(write_settings_file(run.folder.file("yotra33.ini").c_str(), stored, "alice", "s3cret"),
              SettingsWrite::written);
    write_text(run.folder.file("yotra-connection.conf"), kAliceTls + "cafile = /tmp/test-ca.pem\n");
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.desktop.boxes().empty());
    EXPECT_EQ(run.quits(), 0);
    EXPECT_TRUE(account_record.present);
    EXPECT_EQ(account_record.host, "pop.example.org");
    EXPECT_EQ(account_record.security, Security::tls);
    EXPECT_EQ(account_record.cafile, "/tmp/test-ca.pem");
}

// An account whose password comes from a command: yotra33.ini holds an empty password, and the
// start asks nothing; the checks take the command from the connection file.
TEST(SettingsStep, AnEmptyPasswordWithAPasswordCommandAsksNothing)
{
    StepRun run;
    sockaddr_in stored{};
    stored.sin_family = AF_INET;
    stored.sin_port = port_field(993);
    ASSERT_EQ(write_settings_file(run.folder.file("yotra33.ini").c_str(), stored, "alice", ""),
              SettingsWrite::written);
    write_text(run.folder.file("yotra-connection.conf"),
               kAliceTls + "protocol = imap\npassword-command = oama access alice\nauth = xoauth2\n");
    run.start();
    ASSERT_TRUE(run.wait_done()) << "the step waited for something";
    EXPECT_TRUE(run.desktop.boxes().empty());
    EXPECT_EQ(run.quits(), 0);
    EXPECT_STREQ(pass, "");
    EXPECT_TRUE(account_record.present);
    EXPECT_EQ(account_record.password_command, "oama access alice");
    EXPECT_EQ(account_record.auth, Auth::xoauth2);
}

// A connection file that cannot be taken: one message naming the file (and the line), the end
// asked for, no check can reach the server, and neither file is touched.
namespace {

struct Untaken {
    const char* name;
    std::string text;
    std::string message;
    mode_t mode = 0644;
    bool to_nobody = false; // given to another user
};

void expect_ends_touching_nothing(const Untaken& c)
{
    SCOPED_TRACE(c.name);
    StepRun run;
    sockaddr_in stored{};
    stored.sin_family = AF_INET;
    stored.sin_port = port_field(995);
    stored.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(write_settings_file(run.folder.file("yotra33.ini").c_str(), stored, "alice", "s3cret"),
              SettingsWrite::written);
    const auto ini_before = run.settings_file();
    const std::string conf = run.folder.file("yotra-connection.conf");
    write_text(conf, c.text);
    ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
    if (c.to_nobody) {
        ASSERT_EQ(::chown(conf.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    run.start();
    const auto box = run.desktop.wait_box();
    ASSERT_TRUE(box.has_value());
    if (c.to_nobody) {
        // The owner's name, where the system knows one, follows the number.
        EXPECT_EQ(box->text.rfind("yotra-connection.conf is owned by user 65534", 0), 0u) << box->text;
        EXPECT_NE(box->text.find(c.message), std::string::npos) << box->text;
    } else {
        EXPECT_EQ(box->text, c.message);
    }
    run.desktop.press_ok();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(run.quits(), 1);
    EXPECT_EQ(run.desktop.boxes().size(), 1u);
    EXPECT_FALSE(account_record.present);
    EXPECT_EQ(address_bytes(server), Bytes(16, 0)) << "a check could still reach the server";
    EXPECT_TRUE(same_file(run.settings_file().value_or(Bytes{}), *ini_before));
    EXPECT_EQ(text_of(conf), c.text);
    struct stat st {};
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(run.folder.entries(), (std::vector<std::string>{"yotra-connection.conf", "yotra33.ini"}));
}

// What another user planted would send the password to a server of theirs, in the clear.
const std::string kPlanted = "user = alice\nhost = 127.0.0.1\nsecurity = none\n";

} // namespace

TEST(SettingsStep, AConnectionFileThatCannotBeTakenEndsTheProgramTouchingNothing)
{
    const Untaken cases[] = {
        {"unknown security", "user = alice\nhost = pop.example.org\nsecurity = ssl\n",
         "yotra-connection.conf, line 3: security \"ssl\" is none of tls, starttls, none"},
        {"line without a value", "# mine\nuser = alice\nhost\nsecurity = tls\n",
         "yotra-connection.conf, line 3: expected \"name = value\""},
        {"written for another user", "user = bob\nhost = pop.example.org\nsecurity = tls\n",
         "yotra-connection.conf was written for the user \"bob\", not for the account in yotra33.ini: write "
         "it "
         "anew with yotra-account, or remove it."},
        {"writable by the group", kPlanted,
         "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
         "yotra-connection.conf",
         0664},
        {"writable by every user", kPlanted,
         "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
         "yotra-connection.conf",
         0606},
        {"IMAP file writable by the group",
         "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\nmailbox = Work\n",
         "yotra-connection.conf is writable by other users, and it says where the password goes: chmod go-w "
         "yotra-connection.conf",
         0620},
        // A mailbox without IMAP tells of a lost protocol line: rather no check than a POP3 one
        // where IMAP was meant.
        {"mailbox without protocol = imap",
         "user = alice\nhost = pop.example.org\nsecurity = tls\nmailbox = Work\n",
         "yotra-connection.conf, line 4: mailbox goes with \"protocol = imap\" only"},
        {"unknown protocol", "user = alice\nhost = pop.example.org\nsecurity = tls\nprotocol = imap4\n",
         "yotra-connection.conf, line 4: protocol \"imap4\" is none of pop3, imap, maildir, mbox"},
    };
    for (const auto& c : cases) {
        expect_ends_touching_nothing(c);
    }
}

TEST(SettingsStep, AConnectionFileOfAnotherUserEndsTheProgramTouchingNothing)
{
    // Giving a file away takes root: CI runs as root, a developer's machine may not.
    YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
    for (const mode_t mode : {mode_t{0644}, mode_t{0600}}) {
        expect_ends_touching_nothing(
            {"owned by nobody", kPlanted,
             ", not by you, and it says where the password goes: remove it and write "
             "it anew with yotra-account.",
             mode, true});
    }
}

// The folder of the account, when another user may change what it holds: one message naming
// the folder and the fix, the end asked for, nothing read (not even the old conversation's
// account, whose password lies there too), no dialog, nothing written, no check can reach a
// server.
namespace {

struct Folder {
    const char* name;
    mode_t mode;
    bool with_account;    // yotra33.ini of the old conversation is there
    bool with_connection; // and a connection file beside it
    bool to_nobody = false;
};

void expect_folder_refused(const Folder& c)
{
    SCOPED_TRACE(c.name);
    StepRun run;
    const std::string folder = std::filesystem::canonical(run.folder.path()).string();
    if (c.with_account) {
        sockaddr_in stored{};
        stored.sin_family = AF_INET;
        stored.sin_port = port_field(110);
        stored.sin_addr.s_addr = htonl(0x7F000001);
        ASSERT_EQ(write_settings_file(run.folder.file("yotra33.ini").c_str(), stored, "alice", "s3cret"),
                  SettingsWrite::written);
    }
    if (c.with_connection) {
        write_text(run.folder.file("yotra-connection.conf"), kPlanted);
    }
    const auto entries = run.folder.entries();
    const auto ini_before = run.settings_file();
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.to_nobody) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    run.start();
    const auto box = run.desktop.wait_box();
    ASSERT_TRUE(box.has_value());
    if (c.to_nobody) {
        EXPECT_EQ(box->text.rfind("The folder " + folder +
                                      ", which holds the account (yotra33.ini), belongs to user 65534",
                                  0),
                  0u)
            << box->text;
        EXPECT_NE(box->text.find("Keep the account in a folder of your own."), std::string::npos)
            << box->text;
    } else {
        EXPECT_EQ(box->text,
                  "Other users may write in the folder " + folder +
                      ", which holds the account (yotra33.ini): they could change where the password "
                      "goes. chmod go-w " +
                      folder);
    }
    EXPECT_FALSE(run.desktop.dialog().has_value()) << "the account was asked for";
    run.desktop.press_ok();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(run.quits(), 1);
    EXPECT_EQ(run.desktop.boxes().size(), 1u);
    EXPECT_EQ(address_bytes(server), Bytes(16, 0)) << "a check could still reach a server";
    EXPECT_STREQ(user, "");
    EXPECT_TRUE(same_secret(pass, ""));
    EXPECT_FALSE(account_record.present);
    EXPECT_EQ(run.folder.entries(), entries) << "something was written or removed";
    EXPECT_EQ(run.settings_file().has_value(), ini_before.has_value());
    if (ini_before) {
        EXPECT_TRUE(same_file(*run.settings_file(), *ini_before));
    }
}

} // namespace

TEST(SettingsStep, AFolderOthersMayWriteEndsTheProgramTouchingNothing)
{
    const Folder cases[] = {
        // Another user removed the connection file: the old conversation would send the
        // password in the clear.
        {"writable by all, old conversation", 0777, true, false},
        {"writable by the group, with a connection file", 0775, true, true},
        {"writable by others alone", 0703, true, false},
        {"first start: no dialog either", 0777, false, false},
    };
    for (const Folder& c : cases) {
        expect_folder_refused(c);
    }
}

TEST(SettingsStep, AFolderOfAnotherUserEndsTheProgramTouchingNothing)
{
    // Giving a folder away takes root: CI runs as root, a developer's machine may not.
    YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a folder to another user");
    expect_folder_refused({"owned by nobody", 0755, true, true, true});
}

// Others may add to a folder with the sticky bit (as /tmp), but not remove or rename what is
// the user's: the account there is read as ever.
TEST(SettingsStep, AStickyFolderWritableByAllIsTaken)
{
    StepRun run;
    sockaddr_in stored{};
    stored.sin_family = AF_INET;
    stored.sin_port = port_field(110);
    ASSERT_EQ(write_settings_file(run.folder.file("yotra33.ini").c_str(), stored, "alice", "s3cret"),
              SettingsWrite::written);
    ASSERT_EQ(::chmod(run.folder.path().c_str(), 01777), 0);
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.desktop.boxes().empty());
    EXPECT_EQ(run.quits(), 0);
    EXPECT_STREQ(user, "alice");
    EXPECT_TRUE(same_secret(pass, "s3cret"));
}

// Ports 995, 993 and 143 ask for a connection file; one that would not read back as the account
// typed is refused before anything is written: one box, the account serves this run over TLS as
// typed, and the next start asks again. A connection file of an earlier account stays as it was.
TEST(SettingsStep, AnAccountTheConnectionFileCannotHoldIsNotStored)
{
    struct Case {
        const char* name;
        Entry entry;
        std::string reason;
        Security security = Security::tls;
        Protocol protocol = Protocol::pop3;
    };
    const Case cases[] = {
        {"user beginning with a blank",
         {"127.0.0.1", "995", " alice", "s3cret"},
         "a user name that begins or ends with a blank cannot be stored in it"},
        {"user ending with a blank",
         {"127.0.0.1", "995", "alice ", "s3cret"},
         "a user name that begins or ends with a blank cannot be stored in it"},
        // The dotted form takes blanks after the address; the file would not keep them.
        {"host ending with a blank",
         {"127.0.0.1 ", "995", "alice", "s3cret"},
         "a host that begins or ends with a blank cannot be stored in it"},
        {"host with a blank and more after the address",
         {"127.0.0.1 x", "995", "alice", "s3cret"},
         "host \"127.0.0.1 x\" may hold only letters, digits, dots, hyphens and underscores"},
        {"IMAP over TLS, user ending with a blank",
         {"127.0.0.1", "993", "alice ", "s3cret"},
         "a user name that begins or ends with a blank cannot be stored in it",
         Security::tls,
         Protocol::imap},
        {"IMAP with STARTTLS, host ending with a blank",
         {"127.0.0.1 ", "143", "alice", "s3cret"},
         "a host that begins or ends with a blank cannot be stored in it",
         Security::starttls,
         Protocol::imap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        write_text(run.folder.file("yotra-connection.conf"), kAliceTls);
        run.start();
        run.enter(c.entry);
        ASSERT_TRUE(run.desktop.wait_box(run.desktop.boxes().size() - run.later_boxes().size()).has_value());
        run.desktop.press_ok();
        ASSERT_TRUE(run.wait_done()) << "the step did not go on after the message";
        const auto boxes = run.later_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "yotra-connection.conf cannot hold this account (" + c.reason +
                                     "); the account is not stored.");
        EXPECT_EQ(run.quits(), 0);
        EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra-connection.conf"});
        EXPECT_EQ(text_of(run.folder.file("yotra-connection.conf")), kAliceTls);
        EXPECT_TRUE(account_record.present) << "this run would speak without TLS";
        EXPECT_EQ(account_record.security, c.security);
        EXPECT_EQ(account_record.protocol, c.protocol);
        EXPECT_EQ(account_record.user, c.entry.user);
        EXPECT_EQ(account_record.host, c.entry.host);
    }
}

namespace {

hostent* finds_loopback(const char* name)
{
    static char address[4] = {127, 0, 0, 1};
    static char* addresses[] = {address, nullptr};
    static hostent entry{};
    static std::string found;
    found = name;
    entry.h_name = found.data();
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = addresses;
    return &entry;
}

} // namespace

// Names with underscores are in DNS and resolve: the file holds them.
TEST(SettingsStep, AHostNameWithUnderscoresIsStoredAndReadsBack)
{
    StepRun run;
    set_host_lookup(finds_loopback);
    run.start();
    run.enter({"pop_3.mail_hub.example.org", "995", "alice", "s3cret"});
    ASSERT_TRUE(run.wait_done());
    EXPECT_TRUE(run.later_boxes().empty());
    EXPECT_EQ(run.folder.entries(), (std::vector<std::string>{"yotra-connection.conf", "yotra33.ini"}));
    const ConnectionRead back = read_connection_file(run.folder.file("yotra-connection.conf").c_str());
    ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
    EXPECT_EQ(back.setting.host, "pop_3.mail_hub.example.org");
    EXPECT_EQ(back.setting.user, "alice");
}

// The one policy of both writers when the connection file cannot follow the new account (a
// folder in its place cannot be removed or replaced, whoever runs the test): the settings file
// just written goes again, so that no start speaks to the new account with an earlier
// account's settings or without TLS. The account serves this run; the next start asks again.
TEST(SettingsStep, AConnectionFileThatCannotFollowTheAccountLeavesNoAccountStored)
{
    struct Case {
        const char* name;
        Entry entry;
        std::string message;
        bool tls_this_run;
    };
    const Case cases[] = {
        {"stale file cannot be removed",
         {"10.1.2.3", std::nullopt, "alice", "xyz"},
         "yotra-connection.conf of an earlier account cannot be removed (Is a directory); the account is not "
         "stored.",
         false},
        {"new file cannot be written",
         {"127.0.0.1", "995", "alice", "xyz"},
         "yotra-connection.conf cannot be written (Is a directory); the account is not stored.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepRun run;
        const std::string in_the_way = run.folder.file("yotra-connection.conf");
        ASSERT_EQ(::mkdir(in_the_way.c_str(), 0755), 0);
        write_text(in_the_way + "/keep", kAliceTls);
        run.start();
        run.enter(c.entry);
        ASSERT_TRUE(run.desktop.wait_box(run.desktop.boxes().size() - run.later_boxes().size()).has_value());
        run.desktop.press_ok();
        ASSERT_TRUE(run.wait_done()) << "the step did not go on after the message";
        const auto boxes = run.later_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(run.quits(), 0);
        EXPECT_EQ(run.folder.entries(), std::vector<std::string>{"yotra-connection.conf"})
            << "the settings file stayed, or a temporary file was left";
        EXPECT_EQ(text_of(in_the_way + "/keep"), kAliceTls);
        EXPECT_EQ(account_record.present, c.tls_this_run);
        EXPECT_STREQ(user, "alice");
    }
}
