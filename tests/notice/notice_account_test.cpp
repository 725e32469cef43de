// notify and open-command as the connection file and yotra-account hold them: read, written,
// read back, refused; and --check on an account that asks for notifications.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "account/connection_file.h"
#include "account_connection.h"
#include "notice_fixture.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

// Checks the notify and open-command settings along the way they travel: from text or option words
// into a record, out to a file and back, and through the yotra-account program itself. The parser,
// the formatter and the storing check are called directly, mostly with tables of input and
// expected result, so a new case is a new row. The command tests use run_in in a temporary folder,
// where one call writes the connection file and a later --check reads it, so the order of those
// calls matters.
constexpr const char* kImapFile = "user = alice\nhost = mail.example.org\nsecurity = tls\nprotocol = imap\n";
constexpr const char* kMaildirFile = "user = alice\nprotocol = maildir\npath = /home/alice/Maildir\n";

TEST(NoticeConnectionFile, NotifyAndOpenCommandAreRead)
{
    // The last row names no protocol and is still read, so notify does not depend on that line.
    // The quotes in the 'my mail' row are expected back unchanged: the command is kept as written
    // here, not split into words.
    const struct {
        std::string text;
        bool notify;
        const char* open_command;
    } cases[] = {
        {kImapFile, false, ""},
        {std::string(kImapFile) + "notify = yes\n", true, ""},
        {std::string(kImapFile) + "notify = no\n", false, ""},
        {std::string(kImapFile) + "notify = yes\nopen-command = thunderbird -mail\n", true,
         "thunderbird -mail"},
        {std::string(kMaildirFile) + "notify = yes\nopen-command = 'my mail' --inbox\n", true,
         "'my mail' --inbox"},
        {std::string("user = alice\nhost = pop.example.org\nsecurity = none\nnotify = yes\n"), true, ""},
    };
    for (const auto& c : cases) {
        const ConnectionRead r = parse_connection_text(c.text, kConnectionFile);
        ASSERT_EQ(r.result, ConnectionRead::Result::read) << c.text << r.error;
        EXPECT_EQ(r.setting.notify, c.notify) << c.text;
        EXPECT_EQ(r.setting.open_command, c.open_command) << c.text;
    }
}

TEST(NoticeConnectionFile, WrongValuesAreRefusedWithTheirLine)
{
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {std::string(kImapFile) + "notify = maybe\n", "line 5: notify \"maybe\" is neither yes nor no"},
        {std::string(kImapFile) + "notify = yes\nnotify = no\n", "line 6: notify is given twice"},
        {std::string(kImapFile) + "open-command = a\nopen-command = b\n",
         "line 6: open-command is given twice"},
        {std::string(kImapFile) + "open-command = 'unclosed\n", "line 5: open-command: "},
        {std::string(kImapFile) + "open-command = " + std::string(1025, 'x') + "\n",
         "line 5: open-command is longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        const ConnectionRead r = parse_connection_text(c.text, kConnectionFile);
        ASSERT_EQ(r.result, ConnectionRead::Result::malformed) << c.text;
        // Searched for, not compared, because a row may give only the start of a message: for the
        // unclosed quote, what follows "open-command: " is left open.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

// Without notify the file is written as it always was; with it, read back as written.
TEST(NoticeConnectionFile, WrittenOnlyWhenAskedForAndReadBack)
{
    // Declared outside the loop because the refusals further down go on with the record its last
    // pass leaves, a Maildir account that was just found storable.
    AccountRecord a = parse_connection_text(kImapFile, kConnectionFile).setting;
    const std::string plain = format_connection_file(a);
    EXPECT_EQ(plain.find("notify"), std::string::npos);
    EXPECT_EQ(plain.find("open-command"), std::string::npos);
    for (const char* base : {kImapFile, kMaildirFile}) {
        a = parse_connection_text(base, kConnectionFile).setting;
        a.notify = true;
        // Quotes inside the value show whether writing and reading agree on them: an escape added
        // on one side only would change the command.
        a.open_command = "claws-mail --select \"In box\"";
        std::string why;
        ASSERT_TRUE(connection_storable(a, &why)) << why;
        const ConnectionRead back = parse_connection_text(format_connection_file(a), kConnectionFile);
        ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
        EXPECT_EQ(back.setting, a);
    }
    // Only open_command differs from the record accepted in the loop, so the refusal can be laid
    // to the leading blank.
    a.open_command = " padded";
    std::string why;
    EXPECT_FALSE(connection_storable(a, &why));
    EXPECT_NE(why.find("open-command"), std::string::npos) << why;
    // In a file with one setting to a line, a raw line break would end the value early and leave
    // "lines" as a line of its own.
    a.open_command = "two\nlines";
    EXPECT_FALSE(connection_storable(a, &why));
    // The exact match also shows that the text of the earlier refusal in why was replaced, not
    // added to.
    EXPECT_EQ(why, "open-command holds a control character");
}

TEST(NoticeAccountOptions, TakenWithAModeOrALocalMailbox)
{
    // The rows cover both spellings of a value, as the next word and after an equals sign. "mutt
    // -y" is one element of the list, so its blank belongs to the command.
    const struct {
        std::vector<std::string> args;
        bool notify;
        const char* open_command;
    } cases[] = {
        {{"--tls", "--notify", "h", "993", "u"}, true, ""},
        {{"--imap", "--starttls", "--notify", "--open-command", "mutt -y", "h", "143", "u"}, true, "mutt -y"},
        {{"--maildir", "/m", "--notify", "--open-command=evolution"}, true, "evolution"},
        {{"--mbox", "/m", "--notify"}, true, ""},
        {{"--tls", "h", "995", "u"}, false, ""},
    };
    for (const auto& c : cases) {
        // A copy, because the options taken are removed from the list, and the table is const.
        std::vector<std::string> args = c.args;
        ConnectionChoice choice;
        std::string error;
        ASSERT_TRUE(take_connection_options(args, choice, &error)) << error;
        EXPECT_EQ(choice.notify, c.notify);
        EXPECT_EQ(choice.open_command, c.open_command);
        // What stays must be plain words, such as h, 993 and u. With position 0, rfind can match
        // only at the start, so a result of 0 means an option was left.
        for (const std::string& a : args) {
            EXPECT_NE(a.rfind("--", 0), 0u) << a << " was left";
        }
    }
}

TEST(NoticeAccountOptions, RefusedWithoutWhatTheyGoWith)
{
    // Each row breaks one rule: notify without a mode or local mailbox, a command without notify,
    // either option twice, and an --open-command that ends the list with no value after it.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--notify", "h", "110", "u"},
         "--notify goes with one of --tls, --starttls, --plain, --maildir and --mbox"},
        {{"--tls", "--open-command", "mutt", "h", "995", "u"}, "--open-command goes with --notify"},
        {{"--tls", "--notify", "--notify", "h", "995", "u"}, "--notify is given twice"},
        {{"--tls", "--notify", "--open-command", "a", "--open-command", "b", "h", "995", "u"},
         "--open-command is given twice"},
        {{"--tls", "--notify", "--open-command"}, "--open-command needs a command"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        ConnectionChoice choice;
        std::string error;
        EXPECT_FALSE(take_connection_options(args, choice, &error));
        EXPECT_EQ(error, c.error);
    }
}

// The open-command's program runs as the user at a click: one that another user could have
// changed is refused when the account is stored, as a password command's is.
TEST(NoticeAccountOptions, AnOpenCommandOthersCouldChangeIsRefused)
{
    TempFolder folder;
    const std::string program = folder.file("open-mail");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(program) << "#!/bin/sh\n";
    // Set with chmod because the umask would cut the mode at creation; 0777 lets group and others
    // write.
    ASSERT_EQ(::chmod(program.c_str(), 0777), 0);
    ConnectionChoice choice;
    // The folder M is never made: neither taking the options nor the storing check needs the
    // mailbox to exist.
    std::vector<std::string> args{"--maildir", folder.file("M"), "--notify", "--open-command", program};
    std::string error;
    ASSERT_TRUE(take_connection_options(args, choice, &error)) << error;
    EXPECT_FALSE(connection_choice_storable(choice, "", "alice", &error));
    EXPECT_NE(error.find("open-command"), std::string::npos) << error;
    EXPECT_NE(error.find("clicked"), std::string::npos) << error;
    // The choice and the file stay the same and only the mode changes, which ties the refusal
    // above to the permissions.
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    EXPECT_TRUE(connection_choice_storable(choice, "", "alice", &error)) << error;
}

// Runs yotra-account through a shell inside `folder` and returns its output with the error stream
// mixed in. The exit status is dropped, and a failed popen gives an empty string, so callers judge
// by the text. `words` reaches the shell as it is and may carry quotes; `folder` stands in single
// quotes and must not hold one.
std::string run_in(const std::string& folder, const std::string& words)
{
    const std::string command = "cd '" + folder + "' && " + YOTRA_ACCOUNT + " " + words + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    std::size_t n;
    while (p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0) {
        out.append(chunk, n);
    }
    if (p != nullptr) {
        ::pclose(p);
    }
    return out;
}

// The whole way: yotra-account writes the two settings, and --check says whether anything
// will show them.
TEST(NoticeAccountCommand, CheckSaysWhetherAServiceAnswers)
{
    YOTRA_REQUIRE_TOOL(notice_test::missing_programs().empty(), notice_test::missing_programs());
    TempFolder folder;
    // The parent comes first, since mkdir makes one level at a time.
    for (const char* sub : {"/M", "/M/new", "/M/cur", "/M/tmp"}) {
        ASSERT_EQ(::mkdir((folder.path().string() + sub).c_str(), 0700), 0);
    }
    // This one file in new is the mail that --check later reports as "1 unread".
    std::ofstream(folder.file("M/new/1.a")) << "x";
    // M is relative and works because run_in changes into the folder first. The shell takes the
    // quotes off, so the stored command is plain true.
    const std::string wrote = run_in(folder.path().string(), "--maildir M --notify --open-command 'true'");
    EXPECT_NE(wrote.find("yotra-account: wrote yotra-connection.conf: a desktop notification when the count "
                         "rises; clicking it runs `true`\n"),
              std::string::npos)
        << wrote;
    const ConnectionRead read = read_connection_file(folder.file(kConnectionFile).c_str());
    ASSERT_EQ(read.result, ConnectionRead::Result::read) << wrote << read.error;
    EXPECT_TRUE(read.setting.notify);
    EXPECT_EQ(read.setting.open_command, "true");

    notice_test::NoticeDesktop desktop;
    std::string why;
    // This points DBUS_SESSION_BUS_ADDRESS of the test process at the private bus, and the
    // programs run_in starts inherit it. With false, the bus has no notification service yet.
    ASSERT_TRUE(desktop.start(false, &why)) << why;
    const std::string none = run_in(folder.path().string(), "--check");
    EXPECT_NE(none.find("1 unread"), std::string::npos) << none;
    EXPECT_NE(none.find("notifications: no notification service answers "
                        "(org.freedesktop.DBus.Error.ServiceUnknown): nothing will be shown\n"),
              std::string::npos)
        << none;
    // Succeeds only once the service answers, so the second --check does not race dunst's start.
    // Mail and connection file are as before; the service is what changed.
    ASSERT_TRUE(desktop.start_service(&why)) << why;
    const std::string shown = run_in(folder.path().string(), "--check");
    EXPECT_NE(shown.find("notifications: shown by dunst 1."), std::string::npos) << shown;
}

// An account without notify says nothing of notifications.
TEST(NoticeAccountCommand, CheckOfAnAccountWithoutNotifySaysNothingOfThem)
{
    TempFolder folder;
    for (const char* sub : {"/M", "/M/new", "/M/cur", "/M/tmp"}) {
        ASSERT_EQ(::mkdir((folder.path().string() + sub).c_str(), 0700), 0);
    }
    const std::string wrote = run_in(folder.path().string(), "--maildir M");
    EXPECT_EQ(wrote.find("notification"), std::string::npos) << wrote;
    const std::string out = run_in(folder.path().string(), "--check");
    // Shows that --check ran and counted: empty output alone would also lack the word
    // "notification".
    EXPECT_NE(out.find("no unread of 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("notification"), std::string::npos) << out;
}

} // namespace
