// yotra-account as a user runs it: the file it leaves must be the very bytes the program's own
// settings code writes for the same account, readable by its owner only, and the password must
// show nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/connection_file.h"
#include "account/host.h"
#include "account/settings_file.h"
#include "core/trust_file.h"
#include "eventually.h"
#include "pop3_peer.h"
#include "process.h"
#include "required_tool.h"

namespace tools_test {
namespace {

struct Account {
    const char* name;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string line_end; // how the password line ends on standard input
};

// Test names only: a parameter printed in full would show the password.
void PrintTo(const Account& a, std::ostream* os)
{
    *os << a.name;
}

// The file that the program's settings code writes for this account.
std::string expected_file(const Account& a)
{
    sockaddr_in server{};
    EXPECT_EQ(parse_host(&server, a.host.c_str()), 1) << a.host;
    server.sin_port = port_field(std::stoi(a.port));
    TempFolder folder;
    const std::string path = folder.file("expected.ini");
    EXPECT_EQ(write_settings_file(path.c_str(), server, a.user.c_str(), a.password.c_str()),
              SettingsWrite::written);
    return read_file(path);
}

unsigned mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void write_text(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
    // Readable by all and written by its owner only, whatever the umask.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}

// Says only where the password was found, so that a failure does not print it.
void expect_not_shown(const std::string& output, const std::string& password, const char* where)
{
    EXPECT_EQ(output.find(password), std::string::npos) << "the password shows in " << where;
}

const Account kAccounts[] = {
    {"dotted", "127.0.0.1", "110", "alice", "s3cret-Pw", "\n"},
    {"cr_lf_line_end", "10.1.2.3", "995", "alice", "pw with spaces", "\r\n"},
    {"no_line_end", "192.168.17.4", "1110", "bob", "last-line", ""},
    {"user_longer_than_password", "127.0.0.1", "110", "a.rather.long.user.name@example.org", "pw", "\n"},
    {"password_longer_than_user", "127.0.0.1", "65535", "u", "a-password-much-longer-than-the-user", "\n"},
    {"octal_and_hex_parts", "0177.0x1", "110", "carol", "dotted-parts", "\n"},
    {"name_from_hosts_file", "localhost", "2110", "dave", "from-etc-hosts", "\n"},
    {"bytes_above_127", "127.0.0.1", "110", "j\xc3\xbcrgen", "p\xc3\xa4sswort\xe2\x82\xac", "\n"},
    {"longest_texts", "127.0.0.1", "110", std::string(79, 'u'), std::string(79, 'p'), "\n"},
};

class AccountCommand : public ::testing::TestWithParam<Account> {};

TEST_P(AccountCommand, WritesWhatTheSettingsCodeWritesOwnerOnlyAndNeverShowsThePassword)
{
    const Account& a = GetParam();
    TempFolder folder;
    const Finished r = run({YOTRA_ACCOUNT, a.host, a.port, a.user}, folder.path(), a.password + a.line_end);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"}) << "no temporary file is left";
    EXPECT_EQ(read_file(folder.file("yotra33.ini")), expected_file(a));
    EXPECT_EQ(mode_of(folder.file("yotra33.ini")), 0600u) << "even with umask 0";
    expect_not_shown(r.out, a.password, "standard output");
    expect_not_shown(r.err, a.password, "standard error");
    EXPECT_NE(r.out.find("wrote yotra33.ini"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Accounts, AccountCommand, ::testing::ValuesIn(kAccounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccountCommandFile, ReplacesAnExistingFileAndMakesItOwnerOnly)
{
    TempFolder folder;
    const std::string path = folder.file("yotra33.ini");
    {
        std::FILE* old = std::fopen(path.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("an older account that is longer than the new one", old);
        std::fclose(old);
        chmod(path.c_str(), 0644);
    }
    const Account a{"", "127.0.0.1", "110", "alice", "new-password", "\n"};
    const Finished r = run({YOTRA_ACCOUNT, a.host, a.port, a.user}, folder.path(), a.password + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path), expected_file(a));
    EXPECT_EQ(mode_of(path), 0600u);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // after the command's name
    std::string input;
    int status;
    std::string message; // a part of the one line on standard error
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

const std::string kSecret = "do-not-show-this";

const Refusal kRefusals[] = {
    {"host_neither_address_nor_name",
     {"256.1.2.3", "110", "alice"},
     kSecret + "\n",
     1,
     "256.1.2.3 is not a valid address or name"},
    {"port_zero", {"127.0.0.1", "0", "alice"}, kSecret + "\n", 2, "PORT must be a number from 1 to 65535"},
    {"port_too_big",
     {"127.0.0.1", "65536", "alice"},
     kSecret + "\n",
     2,
     "PORT must be a number from 1 to 65535"},
    {"port_not_a_number", {"127.0.0.1", "11o", "alice"}, kSecret + "\n", 2, "PORT must be a number"},
    {"port_negative", {"127.0.0.1", "-5", "alice"}, kSecret + "\n", 2, "PORT must be a number"},
    {"user_empty", {"127.0.0.1", "110", ""}, kSecret + "\n", 1, "the user name is empty"},
    {"user_too_long",
     {"127.0.0.1", "110", std::string(80, 'u')},
     kSecret + "\n",
     1,
     "the user name cannot be stored"},
    {"user_with_end_marker",
     {"127.0.0.1", "110", "al\xffice"},
     kSecret + "\n",
     1,
     "the user name cannot be stored"},
    {"password_too_long",
     {"127.0.0.1", "110", "alice"},
     std::string(80, 'p') + kSecret + "\n",
     1,
     "the password cannot be stored"},
    {"password_far_too_long",
     {"127.0.0.1", "110", "alice"},
     std::string(5000, 'p') + kSecret + "\n",
     1,
     "the password cannot be stored"},
    {"password_with_end_marker",
     {"127.0.0.1", "110", "alice"},
     kSecret + "\xff\n",
     1,
     "the password cannot be stored"},
    {"password_with_zero_byte",
     {"127.0.0.1", "110", "alice"},
     kSecret + std::string(1, '\0') + "x\n",
     1,
     "the password cannot be stored"},
    {"no_input", {"127.0.0.1", "110", "alice"}, "", 1, "no password on standard input"},
    // The connection file trims its values: it would name another user, and yotra would refuse
    // it at every start.
    {"tls_user_ending_with_a_blank",
     {"--tls", "127.0.0.1", "995", "alice "},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: a user name that begins or ends with a blank cannot be stored in "
     "it"},
    {"starttls_user_beginning_with_a_blank",
     {"--starttls", "127.0.0.1", "110", " alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: a user name that begins or ends with a blank cannot be stored in "
     "it"},
    // A line end would give the file a line of the user's making.
    {"tls_user_with_a_line_of_its_own",
     {"--tls", "127.0.0.1", "995", "alice\nhost = elsewhere.example.org"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: user holds a control character"},
    {"cafile_name_ending_with_a_blank",
     {"--tls", "--cafile", "/etc/ca.pem ", "127.0.0.1", "995", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: a cafile name that begins or ends with a blank cannot be stored in "
     "it"},
    // A cafile that cannot be read would fail every check.
    {"cafile_missing",
     {"--tls", "--cafile", "/nonexistent/ca.pem", "127.0.0.1", "995", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: cafile /nonexistent/ca.pem cannot be read: No such file or "
     "directory"},
    {"cafile_a_device",
     {"--starttls", "--cafile", "/dev/zero", "127.0.0.1", "110", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: cafile /dev/zero is a device, not a file of certificates"},
    {"cafile_a_folder",
     {"--tls", "--cafile=/", "127.0.0.1", "995", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: cafile / is a folder, not a file of certificates"},
    // IMAP is spoken only in a mode of today's servers, and only IMAP has mailboxes.
    {"imap_without_a_mode",
     {"--imap", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     2,
     "--imap goes with one of --tls, --starttls and --plain"},
    {"imap_twice",
     {"--imap", "--tls", "--imap", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     2,
     "--imap is given twice"},
    {"mailbox_without_imap",
     {"--tls", "--mailbox", "Work", "127.0.0.1", "995", "alice"},
     kSecret + "\n",
     2,
     "--mailbox goes with --imap only"},
    {"no_push_without_imap",
     {"--tls", "--no-push", "127.0.0.1", "995", "alice"},
     kSecret + "\n",
     2,
     "--no-push goes with --imap only"},
    {"mailbox_without_a_name",
     {"--imap", "--tls", "127.0.0.1", "993", "alice", "--mailbox"},
     kSecret + "\n",
     2,
     "--mailbox needs the name of a mailbox"},
    {"mailbox_empty",
     {"--imap", "--tls", "--mailbox=", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     2,
     "--mailbox needs the name of a mailbox"},
    {"mailbox_twice",
     {"--imap", "--tls", "--mailbox", "A", "--mailbox=B", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     2,
     "--mailbox is given twice"},
    {"mailbox_ending_with_a_blank",
     {"--imap", "--tls", "--mailbox", "Work ", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: a mailbox name that begins or ends with a blank cannot be stored "
     "in "
     "it"},
    {"mailbox_with_a_line_of_its_own",
     {"--imap", "--tls", "--mailbox", "Work\nhost = elsewhere.example.org", "127.0.0.1", "993", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: mailbox holds a control character"},
    {"mailbox_of_latin1",
     {"--imap", "--starttls", "--mailbox", "Entw\xfcrfe", "127.0.0.1", "143", "alice"},
     kSecret + "\n",
     1,
     "cannot write yotra-connection.conf: mailbox is no valid UTF-8 or holds a control character"},
    {"too_few_arguments", {"127.0.0.1", "110"}, kSecret + "\n", 2, "Usage: yotra-account HOST PORT USER"},
    {"too_many_arguments",
     {"127.0.0.1", "110", "alice", kSecret},
     "",
     2,
     "Usage: yotra-account HOST PORT USER"},
};

class AccountCommandRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AccountCommandRefusal, SaysWhyWritesNothingAndNeverShowsThePassword)
{
    const Refusal& c = GetParam();
    std::vector<std::string> argv{YOTRA_ACCOUNT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TempFolder folder;
    const Finished r = run(argv, folder.path(), c.input);

    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
    EXPECT_TRUE(folder.entries().empty()) << "nothing is written";
    EXPECT_EQ(r.out, "");
    expect_not_shown(r.err, kSecret, "standard error");
}

INSTANTIATE_TEST_SUITE_P(Refusals, AccountCommandRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// What yotra-account writes for today's servers reads back as meant.
struct Connection {
    const char* name;
    std::vector<std::string> args; // after the command's name
    std::string host;
    std::string cafile; // written into the folder (a certificate) when not empty
};

void PrintTo(const Connection& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kCertificate =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

const Connection kConnections[] = {
    // The TLS module matches an address against the certificate's IP entries.
    {"tls_to_an_address", {"--tls", "10.1.2.3", "995", "alice"}, "10.1.2.3", ""},
    {"starttls_with_a_cafile_in_the_folder",
     {"--starttls", "--cafile", "ca.pem", "127.0.0.1", "110", "alice"},
     "127.0.0.1",
     "ca.pem"},
    {"name_from_hosts_file", {"--plain", "localhost", "110", "alice"}, "localhost", ""},
};

class AccountCommandConnection : public ::testing::TestWithParam<Connection> {};

TEST_P(AccountCommandConnection, WritesAConnectionFileThatReadsBack)
{
    const Connection& c = GetParam();
    TempFolder folder;
    if (!c.cafile.empty()) {
        write_text(folder.file(c.cafile), kCertificate);
    }
    std::vector<std::string> argv{YOTRA_ACCOUNT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished r = run(argv, folder.path(), kSecret + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote yotra-connection.conf"), std::string::npos) << r.out;
    const ConnectionRead back = read_connection_file(folder.file("yotra-connection.conf").c_str());
    ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
    EXPECT_EQ(back.setting.user, "alice");
    EXPECT_EQ(back.setting.host, c.host);
    EXPECT_EQ(back.setting.cafile, c.cafile);
    EXPECT_EQ(mode_of(folder.file("yotra-connection.conf")), 0644u) << "even with umask 0";
    expect_not_shown(r.out, kSecret, "standard output");
    expect_not_shown(r.err, kSecret, "standard error");
}

INSTANTIATE_TEST_SUITE_P(Connections, AccountCommandConnection, ::testing::ValuesIn(kConnections),
                         [](const auto& info) { return std::string(info.param.name); });

// The IMAP options: the file's lines, the report, and a warning where the port is the one of
// another protocol or mode (the account is stored all the same).
struct Imap {
    const char* name;
    std::vector<std::string> args; // after the command's name
    std::string lines;             // the connection file from its "user =" line on
    std::string report;            // the connection file's line on standard output
    std::string warning;           // the whole of standard error
};

void PrintTo(const Imap& i, std::ostream* os)
{
    *os << i.name;
}

const std::string kWarning = "yotra-account: warning: port ";
const std::string kTells =
    " fits there, unless this server is set up otherwise (yotra-account --check tells)\n";

const Imap kImap[] = {
    {"tls_on_993",
     {"--imap", "--tls", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX\n",
     ""},
    {"starttls_on_143_with_a_mailbox_after_the_words",
     {"localhost", "143", "alice", "--starttls", "--mailbox", "Lists/yotra", "--imap"},
     "user = alice\nhost = localhost\nsecurity = starttls\nprotocol = imap\nmailbox = Lists/yotra\n",
     "yotra-account: wrote yotra-connection.conf: IMAP with STARTTLS with localhost, counting the unread "
     "mail "
     "in Lists/yotra\n",
     ""},
    {"plain_with_a_utf8_mailbox_with_blanks",
     {"--plain", "--imap", "--mailbox=Entw\xc3\xbcrfe 2026", "127.0.0.1", "1143", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\nmailbox = Entw\xc3\xbcrfe 2026\n",
     "yotra-account: wrote yotra-connection.conf: IMAP without TLS, one login per check with 127.0.0.1, "
     "counting the unread mail in Entw\xc3\xbcrfe 2026\n",
     ""},
    {"plain_on_the_starttls_port",
     {"--imap", "--plain", "127.0.0.1", "143", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = none\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP without TLS, one login per check with 127.0.0.1, "
     "counting the unread mail in INBOX\n",
     ""},
    {"inbox_named_is_not_written",
     {"--imap", "--tls", "--mailbox", "INBOX", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX\n",
     ""},
    {"starttls_on_the_tls_port",
     {"--imap", "--starttls", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = starttls\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP with STARTTLS with 127.0.0.1, counting the unread "
     "mail "
     "in INBOX\n",
     kWarning + "993 is the port of IMAP over TLS, not of plain IMAP that turns to TLS: --imap --tls" +
         kTells},
    {"tls_on_the_plain_port",
     {"--imap", "--tls", "127.0.0.1", "143", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX\n",
     kWarning + "143 is the port of plain IMAP that turns to TLS, not of IMAP over TLS: --imap --starttls" +
         kTells},
    {"imap_on_the_pop3s_port",
     {"--imap", "--tls", "127.0.0.1", "995", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX\n",
     kWarning + "995 is the port of POP3 over TLS, not of IMAP over TLS: --tls" + kTells},
    {"pop3_on_the_imaps_port",
     {"--tls", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\n",
     "yotra-account: wrote yotra-connection.conf: POP3 over TLS with 127.0.0.1\n",
     kWarning + "993 is the port of IMAP over TLS, not of POP3 over TLS: --imap --tls" + kTells},
    // A password command whose program is not there yet: stored, with a warning, since every
    // check would fail until it is installed.
    {"password_command_of_a_missing_program",
     {"--imap", "--tls", "--password-command", "no-such-helper-of-yotra lookup mail", "127.0.0.1", "993",
      "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\npassword-command = "
     "no-such-helper-of-yotra "
     "lookup mail\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX, password from the command `no-such-helper-of-yotra lookup mail` at each check\n",
     "yotra-account: warning: the password command's program no-such-helper-of-yotra is not found in PATH: "
     "every "
     "check fails until it is installed\n"},
    {"password_command_of_a_missing_path",
     {"--imap", "--tls", "--password-command", "/nonexistent/helper", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\npassword-command = "
     "/nonexistent/helper\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX, password from the command `/nonexistent/helper` at each check\n",
     "yotra-account: warning: the password command's program /nonexistent/helper does not exist: every check "
     "fails until it is installed\n"},
    {"password_command_found_in_path",
     {"--imap", "--tls", "--password-command", "sh -c 'echo pw'", "127.0.0.1", "993", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = tls\nprotocol = imap\npassword-command = sh -c 'echo pw'\n",
     "yotra-account: wrote yotra-connection.conf: IMAP over TLS with 127.0.0.1, counting the unread mail in "
     "INBOX, password from the command `sh -c 'echo pw'` at each check\n",
     ""},
    {"plain_pop3_on_the_imap_port",
     {"--plain", "127.0.0.1", "143", "alice"},
     "user = alice\nhost = 127.0.0.1\nsecurity = none\n",
     "yotra-account: wrote yotra-connection.conf: POP3 without TLS, one login per check with 127.0.0.1\n",
     kWarning + "143 is the port of plain IMAP that turns to TLS, not of plain POP3: --imap --starttls" +
         kTells},
};

class AccountCommandImap : public ::testing::TestWithParam<Imap> {};

TEST_P(AccountCommandImap, WritesTheProtocolAndMailboxAndWarnsOfAPortOfAnotherMode)
{
    const Imap& c = GetParam();
    TempFolder folder;
    std::vector<std::string> argv{YOTRA_ACCOUNT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished r = run(argv, folder.path(), kSecret + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning);
    ASSERT_EQ(folder.entries(), (std::vector<std::string>{"yotra-connection.conf", "yotra33.ini"}));
    const std::string text = read_file(folder.file("yotra-connection.conf"));
    EXPECT_EQ(text.substr(text.find("user =")), c.lines);
    // The line after the settings file's.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.report);
    const ConnectionRead back = read_connection_file(folder.file("yotra-connection.conf").c_str());
    ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
    expect_not_shown(r.out, kSecret, "standard output");
    expect_not_shown(r.err, kSecret, "standard error");
}

INSTANTIATE_TEST_SUITE_P(Connections, AccountCommandImap, ::testing::ValuesIn(kImap),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccountCommandUsage, NamesTheImapOptions)
{
    TempFolder folder;
    const Finished r = run({YOTRA_ACCOUNT, "--help"}, folder.path(), "");
    EXPECT_EQ(r.status, 0);
    for (const char* part : {"yotra-account --imap --tls | --starttls | --plain [--cafile FILE]\n"
                             "                     [--mailbox NAME] [--no-push] HOST PORT USER\n",
                             "  --imap ", "  --mailbox NAME ", "  --no-push "}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
}

// A cafile in the folder that yotra could not read: refused before the password is asked, and
// an account stored earlier stays as it was, both files.
TEST(AccountCommandConnectionRefusal, AnUnreadableCafileWritesNothingAndKeepsTheOldAccount)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"fifo without a writer", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "ca.pem is a FIFO, not a file of certificates"},
        {"larger than 1 MiB",
         [](const std::string& path) { write_text(path, kCertificate + std::string(kMaxTrustFile, '\n')); },
         "ca.pem is larger than 1 MiB, not a file of certificates"},
        {"no certificate", [](const std::string& path) { write_text(path, "-----BEGIN PRIVATE KEY-----\n"); },
         "ca.pem holds no certificate (no -----BEGIN CERTIFICATE-----)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const Account old{"", "127.0.0.1", "110", "alice", "old-password", "\n"};
        const std::string old_ini = expected_file(old);
        write_text(folder.file("yotra33.ini"), old_ini);
        const std::string old_connection = "user = alice\nhost = 127.0.0.1\nsecurity = starttls\n";
        write_text(folder.file("yotra-connection.conf"), old_connection);
        c.make(folder.file("ca.pem"));

        const Finished r =
            run({YOTRA_ACCOUNT, "--starttls", "--cafile", "ca.pem", "127.0.0.1", "110", "alice"},
                folder.path(), kSecret + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "yotra-account: cannot write yotra-connection.conf: cafile " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(folder.file("yotra33.ini")), old_ini);
        EXPECT_EQ(read_file(folder.file("yotra-connection.conf")), old_connection);
        EXPECT_EQ(folder.entries(),
                  (std::vector<std::string>{"ca.pem", "yotra-connection.conf", "yotra33.ini"}));
    }
}

// The one policy of both writers when the connection file cannot follow the new account (a
// folder in its place cannot be removed or replaced, whoever runs the test): the settings file
// just written goes again, so that no start speaks to the new account with an earlier
// account's settings or without TLS. The account stored before is replaced all the same.
TEST(AccountCommandConnectionRefusal, AConnectionFileThatCannotFollowTheAccountLeavesNoAccountStored)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {"stale file cannot be removed",
         {"127.0.0.1", "110", "alice"},
         "yotra-account: yotra-connection.conf of an earlier account cannot be removed (Is a directory); the "
         "account is not stored.\n"},
        {"new file cannot be written",
         {"--tls", "127.0.0.1", "995", "alice"},
         "yotra-account: yotra-connection.conf cannot be written (Is a directory); the account is not "
         "stored.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("yotra33.ini"), expected_file({"", "127.0.0.1", "110", "bob", "old", "\n"}));
        const std::string in_the_way = folder.file("yotra-connection.conf");
        ASSERT_EQ(mkdir(in_the_way.c_str(), 0755), 0);
        write_text(in_the_way + "/keep", "user = alice\nhost = elsewhere.example.org\nsecurity = none\n");

        std::vector<std::string> argv{YOTRA_ACCOUNT};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished r = run(argv, folder.path(), kSecret + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra-connection.conf"})
            << "the settings file stayed, or a temporary file was left";
        EXPECT_EQ(read_file(in_the_way + "/keep"),
                  "user = alice\nhost = elsewhere.example.org\nsecurity = none\n");
    }
}

// --check reads the connection file as yotra does: one that another user wrote, or could have
// written, is refused with the fix, and nothing connects.
TEST(AccountCommandCheck, RefusesAConnectionFileAnotherUserWroteOrCouldWrite)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool to_nobody; // given to another user (takes root)
        std::string error;
    };
    const Case cases[] = {
        {"writable by the group", 0664, false,
         "yotra-account: yotra-connection.conf is writable by other users, and it says where the password "
         "goes: "
         "chmod go-w yotra-connection.conf\n"},
        {"writable by every user", 0666, false,
         "yotra-account: yotra-connection.conf is writable by other users, and it says where the password "
         "goes: "
         "chmod go-w yotra-connection.conf\n"},
        {"owned by another user", 0644, true, "yotra-account: yotra-connection.conf is owned by user 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.to_nobody) {
            // Giving a file away takes root: CI runs as root, a developer's machine may not.
            YOTRA_REQUIRE_TOOL(geteuid() == 0, "root, to give a file to another user");
        }
        pop3::Peer peer({pop3::send_line("+OK ready")});
        TempFolder folder;
        ASSERT_EQ(
            write_settings_file(folder.file("yotra33.ini").c_str(), peer.address(), "alice", kSecret.c_str()),
            SettingsWrite::written);
        const std::string conf = folder.file("yotra-connection.conf");
        write_text(conf, "user = alice\nhost = 127.0.0.1\nsecurity = none\n");
        ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
        if (c.to_nobody) {
            ASSERT_EQ(chown(conf.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        const Finished r = run({YOTRA_ACCOUNT, "--check"}, folder.path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        // The command has ended: a connection it made is in the peer's hands once the listener
        // holds nothing unaccepted.
        ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
        EXPECT_EQ(peer.connections(), 0) << "it connected all the same";
    }
}

// The account's folder, when another user may change what it holds, is refused with the fix
// before anything of the account is read or written, and nothing connects.
TEST(AccountCommandFolder, AFolderAnotherUserMayChangeIsRefusedTouchingNothing)
{
    struct Case {
        const char* name;
        bool check;  // --check of a stored account, else a new account
        mode_t mode; // of the folder
        bool to_nobody = false;
    };
    const Case cases[] = {
        {"new account, writable by all", false, 0777},
        {"new account, writable by the group", false, 0775},
        {"--check, writable by others", true, 0703},
        // Last: without root it ends the test.
        {"new account, owned by another user", false, 0755, true},
        {"--check, owned by another user", true, 0700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.to_nobody) {
            // Giving a folder away takes root: CI runs as root, a developer's machine may not.
            YOTRA_REQUIRE_TOOL(geteuid() == 0, "root, to give a folder to another user");
        }
        pop3::Peer peer({pop3::send_line("+OK ready")});
        TempFolder base;
        const std::string folder = std::filesystem::canonical(base.path()).string() + "/account";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        if (c.check) {
            ASSERT_EQ(write_settings_file((folder + "/yotra33.ini").c_str(), peer.address(), "alice",
                                          kSecret.c_str()),
                      SettingsWrite::written);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        if (c.to_nobody) {
            ASSERT_EQ(chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        const std::string before = c.check ? read_file(folder + "/yotra33.ini") : "";
        const Finished r = c.check ? run({YOTRA_ACCOUNT, "--check"}, folder, "")
                                   : run({YOTRA_ACCOUNT, "127.0.0.1", std::to_string(peer.port()), "alice"},
                                         folder, kSecret + "\n");
        EXPECT_EQ(r.status, 1);
        if (c.to_nobody) {
            EXPECT_EQ(r.err.rfind("yotra-account: The folder " + folder +
                                      ", which holds the account (yotra33.ini), belongs to user 65534",
                                  0),
                      0u)
                << r.err;
        } else {
            EXPECT_EQ(r.err,
                      "yotra-account: Other users may write in the folder " + folder +
                          ", which holds the account (yotra33.ini): they could change where the password "
                          "goes. chmod go-w " +
                          folder + "\n");
        }
        EXPECT_EQ(r.out, "");
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            entries.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(entries, c.check ? std::vector<std::string>{"yotra33.ini"} : std::vector<std::string>{});
        if (c.check) {
            EXPECT_EQ(read_file(folder + "/yotra33.ini"), before);
        }
        ASSERT_TRUE(eventually([&] { return pop3::accept_queue_length(peer.port()) == 0; }));
        EXPECT_EQ(peer.connections(), 0) << "it connected all the same";
    }
}

TEST(AccountCommandFile, AFileThatCannotBeWrittenIsReportedAndTheOldOneStays)
{
    TempFolder folder;
    // A folder in the file's place cannot be replaced, whoever runs the test (root included).
    const std::string in_the_way = folder.file("yotra33.ini");
    ASSERT_EQ(mkdir(in_the_way.c_str(), 0700), 0);
    std::FILE* f = std::fopen((in_the_way + "/keep").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    const Finished r = run({YOTRA_ACCOUNT, "127.0.0.1", "110", "alice"}, folder.path(), kSecret + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write yotra33.ini in the current folder"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"yotra33.ini"}) << "no temporary file is left";
    EXPECT_EQ(read_file(in_the_way + "/keep"), "");
    expect_not_shown(r.err, kSecret, "standard error");
}

TEST(AccountCommandTerminal, AsksWithoutEchoAndWritesTheSameFile)
{
    const Account a{"", "127.0.0.1", "110", "alice", "typed-on-a-terminal", "\n"};
    TempFolder folder;
    const Finished r = run_on_terminal({YOTRA_ACCOUNT, a.host, a.port, a.user}, folder.path(),
                                       "Password for alice at 127.0.0.1: ", a.password + "\n");

    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Password for alice at 127.0.0.1: "), std::string::npos);
    expect_not_shown(r.out, a.password, "the terminal");
    EXPECT_NE(r.out.find("wrote yotra33.ini"), std::string::npos);
    EXPECT_EQ(read_file(folder.file("yotra33.ini")), expected_file(a));
    EXPECT_EQ(mode_of(folder.file("yotra33.ini")), 0600u);
}

TEST(AccountCommandTerminal, AnEmptyInputOnATerminalIsAnEmptyPasswordNotAFailure)
{
    // Enter alone is an empty password, which a server may accept; only an end of input
    // without any line counts as no password.
    const Account a{"", "127.0.0.1", "110", "alice", "", "\n"};
    TempFolder folder;
    const Finished r = run_on_terminal({YOTRA_ACCOUNT, a.host, a.port, a.user}, folder.path(),
                                       "Password for alice at 127.0.0.1: ", "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(folder.file("yotra33.ini")), expected_file(a));
}

} // namespace
} // namespace tools_test
