// yotra-account --maildir and --mbox as a user runs them: the files they write, what they refuse
// beside them, and --check on such an account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "account/settings_file.h"
#include "process.h"

namespace tools_test {
namespace {

// Being void is what allows ASSERT_EQ in here. A failure leaves only this helper and not the test
// that called it.
void make_maildir(const std::string& root, const std::vector<std::string>& files)
{
    // The empty entry comes first because mkdir creates one level only: the root must exist before
    // new, cur and tmp.
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        ASSERT_EQ(::mkdir((root + sub).c_str(), 0700), 0);
    }
    for (const std::string& f : files) {
        // The temporary stream is closed at the end of the statement, so the byte is on disk
        // before a tool looks.
        std::ofstream(root + "/" + f) << "x";
    }
}

TEST(LocalAccount, MaildirWritesBothFilesAndCheckSaysTheCount)
{
    TempFolder folder;
    // The expected count, 2 unread of 3, comes from these names: 1.a in new and 3.c with only the
    // flag F are unread, 2.b carries S for seen, and 4.d in tmp is still being delivered and not
    // counted at all.
    make_maildir(folder.file("Maildir"), {"new/1.a", "cur/2.b:2,S", "cur/3.c:2,F", "tmp/4.d"});
    // The path is given relative and with a trailing slash, while the output and the connection
    // file must hold it absolute and without the slash.
    const Finished wrote = run({YOTRA_ACCOUNT, "--maildir", "Maildir/"}, folder.path().string(), "");
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(wrote.err, "");
    const std::string root = folder.file("Maildir");
    EXPECT_NE(wrote.out.find("counting the unread mail in the Maildir " + root + "\n"), std::string::npos)
        << wrote.out;

    const ConnectionRead read = read_connection_file(folder.file(kConnectionFile).c_str());
    ASSERT_EQ(read.result, ConnectionRead::Result::read) << read.error;
    EXPECT_EQ(read.setting.protocol, Protocol::maildir);
    EXPECT_EQ(read.setting.path, root);
    // yotra33.ini as for any account: the user of the connection file, no password, and an
    // address where no server of anyone else answers.
    sockaddr_in server{};
    char user[kTextSize] = {};
    char pass[kTextSize] = {};
    ASSERT_TRUE(read_settings_file(folder.file(kSettingsFile).c_str(), server, user, pass));
    // The user name is not written down here; the two files only have to agree on it.
    EXPECT_EQ(read.setting.user, user);
    EXPECT_STREQ(pass, "");
    EXPECT_EQ(server.sin_family, AF_INET);
    EXPECT_EQ(ntohl(server.sin_addr.s_addr), INADDR_LOOPBACK);
    // Zero reads the same in either byte order, so this needs no ntohs, unlike the address above.
    EXPECT_EQ(server.sin_port, 0);

    // No mailbox is named this time: --check has to find it through the files the first run left
    // in the folder.
    const Finished check = run({YOTRA_ACCOUNT, "--check"}, folder.path().string(), "");
    EXPECT_EQ(check.status, 0) << check.err;
    // The whole output is compared, so one extra line from the tool fails the test.
    EXPECT_EQ(check.out, "checking " + std::string(user) + ": the Maildir " + root + "\n2 unread of 3 in " +
                             root + "\n");
}

TEST(LocalAccount, AMaildirppFolderIsCounted)
{
    TempFolder folder;
    make_maildir(folder.file("M"), {"new/1.a"});
    // The folder lies inside M, so M has to be made first. It holds two messages and M one, so the
    // count shows which of them was read: 1 would be M alone, 3 both together.
    make_maildir(folder.file("M/.Lists"), {"new/2.b", "new/3.c"});
    ASSERT_EQ(
        run({YOTRA_ACCOUNT, "--maildir", "M", "--mailbox", ".Lists"}, folder.path().string(), "").status, 0);
    const Finished check = run({YOTRA_ACCOUNT, "--check"}, folder.path().string(), "");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("2 unread of 2 in " + folder.file("M") + "/.Lists\n"), std::string::npos)
        << check.out;
}

TEST(LocalAccount, MboxWithAndWithoutPath)
{
    TempFolder folder;
    // Two messages, each begun by a "From " line. The R in the first one's Status header marks it
    // read and the second has no such header, hence 1 unread of 2.
    std::ofstream(folder.file("box")) << "From a\nStatus: RO\n\nx\n\nFrom b\n\ny\n";
    // Sets the mode whatever umask the test runs under; a mailbox that others can write to is
    // refused, as a later test shows.
    ASSERT_EQ(::chmod(folder.file("box").c_str(), 0600), 0);
    ASSERT_EQ(run({YOTRA_ACCOUNT, "--mbox", "box"}, folder.path().string(), "").status, 0);
    Finished check = run({YOTRA_ACCOUNT, "--check"}, folder.path().string(), "");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("1 unread of 2 in " + folder.file("box") + "\n"), std::string::npos)
        << check.out;

    // Without a path: $MAIL. A mailbox that does not exist yet holds no mail.
    ::setenv("MAIL", folder.file("spool").c_str(), 1);
    // The program inherits MAIL through the environment. It is unset before the next assertion,
    // which could leave the test early and pass the variable on to later ones.
    const Finished wrote = run({YOTRA_ACCOUNT, "--mbox"}, folder.path().string(), "");
    ::unsetenv("MAIL");
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    // The folder already held the account for box, so this also shows that a second run replaces
    // the connection file.
    EXPECT_EQ(read_connection_file(folder.file(kConnectionFile).c_str()).setting.path, folder.file("spool"));
    check = run({YOTRA_ACCOUNT, "--check"}, folder.path().string(), "");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("no unread of 0 in " + folder.file("spool") + "\n"), std::string::npos)
        << check.out;
}

TEST(LocalAccount, AnUnreadableMailboxFailsTheCheckWithTheReason)
{
    TempFolder folder;
    std::ofstream(folder.file("box")) << "From a\n\nx\n";
    ASSERT_EQ(::chmod(folder.file("box").c_str(), 0600), 0);
    ASSERT_EQ(run({YOTRA_ACCOUNT, "--mbox", "box"}, folder.path().string(), "").status, 0);
    // The mode changes only after the account was written, so the failure belongs to --check. 0620
    // adds the write bit of the group, which is enough for the refusal.
    ASSERT_EQ(::chmod(folder.file("box").c_str(), 0620), 0);
    const Finished check = run({YOTRA_ACCOUNT, "--check"}, folder.path().string(), "");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(
        check.out.find("the mailbox cannot be read: " + folder.file("box") + " is writable by other users"),
        std::string::npos)
        << check.out;
}

// One command line that must be refused. The test puts the program in front of args, and adds the
// "yotra-account: " prefix and the newline to error.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal;
// otherwise a failure would print the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

const Refusal kRefusals[] = {
    {"with_tls",
     {"--maildir", "M", "--tls"},
     "--tls, --starttls and --plain go not with --maildir, a mailbox on this machine"},
    {"with_plain",
     {"--plain", "--mbox", "b"},
     "--tls, --starttls and --plain go not with --mbox, a mailbox on this machine"},
    {"with_imap", {"--mbox", "b", "--imap"}, "--imap goes not with --mbox, a mailbox on this machine"},
    {"with_cafile",
     {"--maildir", "M", "--cafile", "ca.pem"},
     "--cafile goes not with --maildir, a mailbox on this machine"},
    {"with_password_command",
     {"--maildir", "M", "--password-command", "pass x"},
     "--password-command goes not with --maildir, a mailbox on this machine"},
    {"with_no_push",
     {"--maildir", "M", "--no-push"},
     "--no-push goes not with --maildir, a mailbox on this machine"},
    {"both", {"--maildir", "M", "--mbox", "b"}, "give only one of --maildir and --mbox, once"},
    {"mailbox_with_mbox",
     {"--mbox", "b", "--mailbox", ".Lists"},
     "--mailbox goes with --imap or --maildir only"},
    {"mailbox_without_dot",
     {"--maildir", "M", "--mailbox", "Lists"},
     "cannot write yotra-connection.conf: a Maildir's mailbox is INBOX or a folder inside it whose name "
     "begins "
     "with a dot (.Lists)"},
};

class LocalAccountRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(LocalAccountRefused, WritesNothing)
{
    TempFolder folder;
    std::vector<std::string> argv{YOTRA_ACCOUNT};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const Finished r = run(argv, folder.path().string(), "");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "yotra-account: " + GetParam().error + "\n");
    // The folder starts empty and must stay so: a refusal has to come before the first file is
    // written.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalAccountRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalAccount, HostPortAndUserGoNotWithAMailbox)
{
    TempFolder folder;
    // Plain words after the mailbox are a usage error with status 2; the message itself is not
    // compared.
    const Finished r = run({YOTRA_ACCOUNT, "--mbox", "b", "host", "110"}, folder.path().string(), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

} // namespace
} // namespace tools_test
