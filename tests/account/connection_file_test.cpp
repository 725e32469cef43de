// The connection file's text: what reads, what is refused with which line, and that what the
// program writes reads back the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account/connection_file.h"
#include "account_test_support.h"
#include "required_tool.h"

namespace {

// Tables of cases drive one parameterised test each, and plain tests cover what needs files on
// disk or exact bytes. A text goes through parse_connection_text into an AccountRecord, and
// format_connection_file turns the record back into text, so the accepted cases go round twice and
// must keep the same fields. Refused texts are held to the whole error message, line number
// included. The tests on disk write a connection file into a folder of their own, change its mode
// or owner, and read it back. Records meant for storing pass through connection_storable, whose
// yes is checked by formatting and parsing the record once more.
struct Good {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores.
    const char* name;
    std::string text;
    // What the text must read as. Trailing fields that a row leaves out take AccountRecord's own
    // defaults, so a short row also checks that a setting missing from the text leaves its default
    // in place.
    AccountRecord setting;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Good.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Good& g, std::ostream* os)
{
    *os << g.name;
}

// Settings may come in any order: mailbox may stand before the protocol line that permits it, and
// auth before its command. A line splits at its first equals sign, so "user = x=y" gives the user
// "x=y". Blanks, tabs and the CR of a CRLF are cut from both ends of a value but kept inside it:
// "\tsecurity =\tnone \r\n" gives none, and "/etc/my ca.pem" keeps its blank. The last line needs
// no line end. The mailbox of 255 bytes is the longest one taken; kBad holds the one of 256.
const Good kGood[] = {
    {"tls",
     "user = alice\nhost = pop.example.org\nsecurity = tls\n",
     {true, "alice", "pop.example.org", Security::tls, ""}},
    {"starttls_with_cafile",
     "user=alice\nhost=mail.example.org\nsecurity=starttls\ncafile=/etc/my ca.pem\n",
     {true, "alice", "mail.example.org", Security::starttls, "/etc/my ca.pem"}},
    {"none_any_order_comments_blanks_crlf_tabs",
     "# written by hand\r\n\r\n\tsecurity =\tnone \r\n  # another\r\nhost = 127.0.0.1\r\nuser = "
     "a.b@example.org",
     {true, "a.b@example.org", "127.0.0.1", Security::none, ""}},
    {"host_with_underscores",
     "user = alice\nhost = pop_3.mail_hub.example.org\nsecurity = starttls\n",
     {true, "alice", "pop_3.mail_hub.example.org", Security::starttls, ""}},
    {"value_holding_an_equals_sign",
     "user = x=y\nhost = h\nsecurity = tls\n",
     {true, "x=y", "h", Security::tls, ""}},
    {"pop3_named",
     "user = a\nhost = h\nsecurity = tls\nprotocol = pop3\n",
     {true, "a", "h", Security::tls, ""}},
    {"imap_counts_the_inbox",
     "user = a\nhost = imap.example.org\nsecurity = tls\nprotocol = imap\n",
     {true, "a", "imap.example.org", Security::tls, "", Protocol::imap, "INBOX"}},
    {"imap_mailbox_before_protocol",
     "mailbox = Lists/yotra\nuser = a\nhost = h\nsecurity = starttls\nprotocol = imap\n",
     {true, "a", "h", Security::starttls, "", Protocol::imap, "Lists/yotra"}},
    {"imap_mailbox_with_blanks_quotes_and_utf8",
     "user = a\nhost = h\nsecurity = none\nprotocol = imap\nmailbox =  Entw\xc3\xbcrfe \"alt\" \\ "
     "\xe2\x9c\x89 \n",
     {true, "a", "h", Security::none, "", Protocol::imap, "Entw\xc3\xbcrfe \"alt\" \\ \xe2\x9c\x89"}},
    // The command is kept as written; its words are split when it runs.
    {"password_command_with_quotes",
     "user = a\nhost = h\nsecurity = tls\npassword-command = sh -c 'cat \"$HOME/my pw\"'\n",
     {true, "a", "h", Security::tls, "", Protocol::pop3, "INBOX", "sh -c 'cat \"$HOME/my pw\"'"}},
    {"xoauth2_with_its_token_command",
     "user = a@outlook.com\nhost = outlook.office365.com\nsecurity = tls\nprotocol = imap\n"
     "password-command = oama access a@outlook.com\nauth = xoauth2\n",
     {true, "a@outlook.com", "outlook.office365.com", Security::tls, "", Protocol::imap, "INBOX",
      "oama access a@outlook.com", Auth::xoauth2}},
    {"oauthbearer_before_its_command",
     "auth = oauthbearer\nuser = a\nhost = h\nsecurity = starttls\npassword-command = helper\n",
     {true, "a", "h", Security::starttls, "", Protocol::pop3, "INBOX", "helper", Auth::oauthbearer}},
    {"auth_plain_named",
     "user = a\nhost = h\nsecurity = tls\nauth = plain\n",
     {true, "a", "h", Security::tls, ""}},
    {"imap_without_push",
     "user = a\nhost = h\nsecurity = tls\nprotocol = imap\npush = no\n",
     {true, "a", "h", Security::tls, "", Protocol::imap, "INBOX", "", Auth::plain, false}},
    {"imap_with_push_named",
     "user = a\nhost = h\nsecurity = tls\npush = yes\nprotocol = imap\n",
     {true, "a", "h", Security::tls, "", Protocol::imap, "INBOX", "", Auth::plain, true}},
    {"imap_mailbox_of_255_bytes",
     "user = a\nhost = h\nsecurity = tls\nprotocol = imap\nmailbox = " + std::string(255, 'm') + "\n",
     {true, "a", "h", Security::tls, "", Protocol::imap, std::string(255, 'm')}},
};

// Adds nothing to the base class; the type only ties the table to its test. The same goes for the
// other three fixtures.
class ConnectionText : public ::testing::TestWithParam<Good> {};

// Each field is compared by itself, so that a failure names the one that differs. The first pass
// compares the parsed text with the row, the second the text formatted from that result and parsed
// again. "f.conf" is only the name put into error messages; no such file is opened.
TEST_P(ConnectionText, Reads)
{
    const ConnectionRead r = parse_connection_text(GetParam().text, "f.conf");
    // Fatal, because the fields of a setting that was not read say nothing; the parser's own error
    // is printed instead.
    ASSERT_EQ(r.result, ConnectionRead::Result::read) << r.error;
    const AccountRecord& want = GetParam().setting;
    EXPECT_TRUE(r.setting.present);
    EXPECT_EQ(r.setting.user, want.user);
    EXPECT_EQ(r.setting.host, want.host);
    EXPECT_EQ(r.setting.security, want.security);
    EXPECT_EQ(r.setting.cafile, want.cafile);
    EXPECT_EQ(r.setting.protocol, want.protocol);
    EXPECT_EQ(r.setting.mailbox, want.mailbox);
    EXPECT_EQ(r.setting.password_command, want.password_command);
    EXPECT_EQ(r.setting.auth, want.auth);
    EXPECT_EQ(r.setting.push, want.push);

    // What the program writes for it reads back the same.
    const ConnectionRead again = parse_connection_text(format_connection_file(r.setting), "f.conf");
    // The writer leaves out what equals a default, so this pass also proves that writer and parser
    // agree on the defaults. In imap_with_push_named, "push = yes" is not written again, yet push
    // must read back as true; likewise a mailbox of INBOX gets no line and must come back as
    // INBOX.
    ASSERT_EQ(again.result, ConnectionRead::Result::read) << again.error;
    EXPECT_EQ(again.setting.user, want.user);
    EXPECT_EQ(again.setting.host, want.host);
    EXPECT_EQ(again.setting.security, want.security);
    EXPECT_EQ(again.setting.cafile, want.cafile);
    EXPECT_EQ(again.setting.protocol, want.protocol);
    EXPECT_EQ(again.setting.mailbox, want.mailbox);
    EXPECT_EQ(again.setting.password_command, want.password_command);
    EXPECT_EQ(again.setting.auth, want.auth);
    EXPECT_EQ(again.setting.push, want.push);
}

// The lambda names each test after its row, as in Connection/ConnectionText.Reads/tls, where
// GoogleTest would otherwise number them. A row can then be moved without renaming the others.
INSTANTIATE_TEST_SUITE_P(Connection, ConnectionText, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

struct Bad {
    const char* name;
    std::string text;
    // The whole message, compared for equality. Faults of one line carry "line N"; faults of the
    // file as a whole, such as a missing setting, a zero byte or too great a length, name only the
    // file.
    std::string error;
};

void PrintTo(const Bad& b, std::ostream* os)
{
    *os << b.name;
}

const std::string kHead = "user = alice\nhost = pop.example.org\n";

const Bad kBad[] = {
    {"unknown_security", kHead + "security = ssl\n",
     "f.conf, line 3: security \"ssl\" is none of tls, starttls, none"},
    {"security_in_capitals", kHead + "security = TLS\n",
     "f.conf, line 3: security \"TLS\" is none of tls, starttls, none"},
    {"no_equals_sign", "user alice\n", "f.conf, line 1: expected \"name = value\""},
    {"unknown_name", kHead + "verify = no\nsecurity = tls\n",
     "f.conf, line 3: unknown setting \"verify\" (user, host, security, cafile, protocol, mailbox, "
     "password-command, auth, push, path, notify, open-command)"},
    {"push_neither_yes_nor_no", kHead + "security = tls\nprotocol = imap\npush = off\n",
     "f.conf, line 5: push \"off\" is neither yes nor no"},
    {"push_with_pop3", kHead + "push = no\nsecurity = tls\n",
     "f.conf, line 3: push goes with \"protocol = imap\" only"},
    {"push_given_twice", kHead + "security = tls\nprotocol = imap\npush = no\npush = no\n",
     "f.conf, line 6: push is given twice"},
    {"unknown_protocol", kHead + "security = tls\nprotocol = pop3s\n",
     "f.conf, line 4: protocol \"pop3s\" is none of pop3, imap, maildir, mbox"},
    {"protocol_in_capitals", kHead + "security = tls\nprotocol = IMAP\n",
     "f.conf, line 4: protocol \"IMAP\" is none of pop3, imap, maildir, mbox"},
    {"protocol_given_twice", kHead + "protocol = imap\nsecurity = tls\nprotocol = imap\n",
     "f.conf, line 5: protocol is given twice"},
    {"mailbox_without_protocol", kHead + "security = tls\nmailbox = Work\n",
     "f.conf, line 4: mailbox goes with \"protocol = imap\" only"},
    {"mailbox_with_pop3", kHead + "mailbox = INBOX\nsecurity = tls\nprotocol = pop3\n",
     "f.conf, line 3: mailbox goes with \"protocol = imap\" only"},
    {"mailbox_empty", kHead + "security = tls\nprotocol = imap\nmailbox =\n",
     "f.conf, line 5: mailbox has no value"},
    {"mailbox_given_twice", kHead + "security = tls\nprotocol = imap\nmailbox = A\nmailbox = B\n",
     "f.conf, line 6: mailbox is given twice"},
    {"mailbox_too_long", kHead + "security = tls\nprotocol = imap\nmailbox = " + std::string(256, 'm') + "\n",
     "f.conf, line 5: mailbox is longer than 255 bytes"},
    {"mailbox_with_an_escape", kHead + "protocol = imap\nmailbox = a\x1b]0;x\x07\n",
     "f.conf, line 4: mailbox holds a control character"},
    {"mailbox_of_latin1", kHead + "protocol = imap\nmailbox = Entw\xfcrfe\n",
     "f.conf, line 4: mailbox is no valid UTF-8 or holds a control character"},
    {"mailbox_cut_in_a_character", kHead + "protocol = imap\nmailbox = a\xe2\x9c\n",
     "f.conf, line 4: mailbox is no valid UTF-8 or holds a control character"},
    {"mailbox_overlong_slash",
     kHead + "protocol = imap\nmailbox = a\xc0\xaf"
             "b\n",
     "f.conf, line 4: mailbox is no valid UTF-8 or holds a control character"},
    {"mailbox_with_a_c1_control",
     kHead + "protocol = imap\nmailbox = a\xc2\x9b"
             "2Jb\n",
     "f.conf, line 4: mailbox is no valid UTF-8 or holds a control character"},
    {"mailbox_with_a_surrogate", kHead + "protocol = imap\nmailbox = a\xed\xa0\x80\n",
     "f.conf, line 4: mailbox is no valid UTF-8 or holds a control character"},
    {"auth_unknown", kHead + "security = tls\nauth = oauth2\n",
     "f.conf, line 4: auth \"oauth2\" is none of plain, xoauth2, oauthbearer"},
    // A token is never stored: with no command there is nothing to log in with.
    {"xoauth2_without_a_command", kHead + "security = tls\nauth = xoauth2\n",
     "f.conf, line 4: auth = xoauth2 needs a password-command that prints the access token"},
    {"oauthbearer_without_a_command", kHead + "auth = oauthbearer\nsecurity = tls\n",
     "f.conf, line 3: auth = oauthbearer needs a password-command that prints the access token"},
    {"auth_given_twice", kHead + "security = tls\npassword-command = p\nauth = xoauth2\nauth = plain\n",
     "f.conf, line 6: auth is given twice"},
    {"password_command_twice", kHead + "security = tls\npassword-command = a\npassword-command = b\n",
     "f.conf, line 5: password-command is given twice"},
    {"password_command_empty", kHead + "security = tls\npassword-command =\n",
     "f.conf, line 4: password-command has no value"},
    {"password_command_unclosed_quote", kHead + "security = tls\npassword-command = pass show 'mail\n",
     "f.conf, line 4: password-command: the command has an unclosed '"},
    {"password_command_trailing_backslash", kHead + "security = tls\npassword-command = pass show \\\n",
     "f.conf, line 4: password-command: the command ends with a backslash"},
    {"password_command_too_long",
     kHead + "security = tls\npassword-command = " + std::string(1025, 'c') + "\n",
     "f.conf, line 4: password-command is longer than 1024 bytes"},
    {"password_command_with_a_tab", kHead + "security = tls\npassword-command = a\tb\n",
     "f.conf, line 4: password-command holds a control character"},
    {"empty_value", "user =\n", "f.conf, line 1: user has no value"},
    {"given_twice", kHead + "security = tls\nhost = other.example.org\n",
     "f.conf, line 4: host is given twice"},
    {"host_with_a_blank", "user = a\nhost = pop example.org\n",
     "f.conf, line 2: host \"pop example.org\" may hold only letters, digits, dots, hyphens and underscores"},
    {"host_with_a_port", "user = a\nhost = pop.example.org:995\n",
     "f.conf, line 2: host \"pop.example.org:995\" may hold only letters, digits, dots, hyphens and "
     "underscores"},
    {"user_too_long", "user = " + std::string(80, 'u') + "\n",
     "f.conf, line 1: user is longer than 79 characters"},
    {"control_character", "user = a\x1b[2Jb\n", "f.conf, line 1: user holds a control character"},
    {"no_user", "host = h\nsecurity = tls\n", "f.conf: no \"user =\" line"},
    {"no_host", "user = a\nsecurity = tls\n", "f.conf: no \"host =\" line"},
    {"no_security", kHead, "f.conf: no \"security =\" line"},
    {"empty_file", "", "f.conf: no \"user =\" line"},
    {"zero_byte", kHead + std::string("security = tls\0", 15), "f.conf: holds a zero byte, not a text file"},
    {"too_long", kHead + std::string(5000, '#'), "f.conf: longer than 4096 bytes, not a connection file"},
};

class BadConnectionText : public ::testing::TestWithParam<Bad> {};

// The same parser as in the Reads test, with the refusal checked three ways: the result, the exact
// message and the record.
TEST_P(BadConnectionText, IsRefusedNamingFileAndLine)
{
    const ConnectionRead r = parse_connection_text(GetParam().text, "f.conf");
    EXPECT_EQ(r.result, ConnectionRead::Result::malformed);
    EXPECT_EQ(r.error, GetParam().error);
    // Holds even where good lines came before the bad one: a refused text must not leave a
    // half-filled record that is marked present.
    EXPECT_FALSE(r.setting.present);
}

INSTANTIATE_TEST_SUITE_P(Connection, BadConnectionText, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// The two outcomes must stay apart: absent means that no file is there, while malformed means that
// something is there which cannot be used and comes with an error to show.
TEST(ConnectionFile, MissingIsAbsentAndAFolderIsNoFile)
{
    TempFolder folder;
    EXPECT_EQ(read_connection_file(folder.file("none.conf").c_str()).result, ConnectionRead::Result::absent);
    // A folder can be opened for reading on Linux, so a successful open alone does not prove that
    // there is a file to read. The message has no line number, since no text was reached.
    const ConnectionRead r = read_connection_file(folder.path().c_str());
    EXPECT_EQ(r.result, ConnectionRead::Result::malformed);
    EXPECT_EQ(r.error, folder.path().string() + ": not a plain file");
}

// Whose the file is and who may write it, asked of the file that is read.
struct Trust {
    const char* name;
    // Given to chmod once the file is written, so these are the exact permission bits that the
    // reader meets.
    mode_t mode;
    bool to_nobody;     // chowned to another user
    std::string reason; // after the path; empty: the file is taken
};

void PrintTo(const Trust& t, std::ostream* os)
{
    *os << t.name;
}

// Only the number matters, and the system need not know a user by it. kOwned repeats it as text,
// so the two have to change together.
constexpr uid_t kNobody = 65534;

// Merely the PEM frame around four characters, not a whole certificate. That is enough for the
// cafile test below, which needs a file that can be read and opens no TLS session.
const std::string kPemBytes = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Ends in a command that still lacks its file: the test appends the path, so that the message
// closes with a line the user can run as it stands.
const std::string kWritable = " is writable by other users, and it says where the password goes: chmod go-w ";
const std::string kOwned = " is owned by user 65534";

// The write bits of group and others, 022, decide: 0664 leaves 020 and 0646 leaves 002, both
// refused, while 03644 leaves 0 and is taken in spite of its special bits. Being readable by
// others is no ground for refusal. The owner is judged before the mode: the file that is both
// another user's and 0666 must be refused for its owner, because a chmod would not cure that.
const Trust kTrust[] = {
    {"owner_only", 0600, false, ""},
    {"readable_by_all", 0644, false, ""},
    {"read_only", 0444, false, ""},
    {"set_group_id_and_sticky_bits", 03644, false, ""},
    {"group_writable", 0664, false, kWritable},
    {"others_writable", 0646, false, kWritable},
    {"writable_by_all", 0666, false, kWritable},
    {"group_writable_only", 0620, false, kWritable},
    {"another_users", 0644, true, kOwned},
    {"another_users_owner_only", 0600, true, kOwned},
    {"another_users_and_writable", 0666, true, kOwned},
};

class ConnectionFileTrust : public ::testing::TestWithParam<Trust> {};

// The file's content is good in every row, so a refusal can come only from its owner or its mode.
// The rows with another owner run as root, which can read even a 0600 file of somebody else; the
// refusal there is thus a decision of the reader and not a failed open.
TEST_P(ConnectionFileTrust, AFileAnotherUserWroteOrCouldWriteIsRefused)
{
    const Trust& t = GetParam();
    if (t.to_nobody) {
        // Giving a file away takes root: CI runs as root, a developer's machine may not.
        YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
    }
    TempFolder folder;
    const std::string path = folder.file("c.conf");
    std::string error;
    ASSERT_TRUE(
        write_connection_file(path.c_str(), {true, "alice", "pop.example.org", Security::tls, ""}, &error))
        << error;
    // A mode passed when creating a file is cut by the umask, so that 0666 would turn into 0644
    // under 022 and the row would test something else. chmod sets the bits as given.
    ASSERT_EQ(::chmod(path.c_str(), t.mode), 0);
    if (t.to_nobody) {
        // A group of -1 tells chown to leave the group as it is, so only the owner changes.
        ASSERT_EQ(::chown(path.c_str(), kNobody, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }
    const ConnectionRead r = read_connection_file(path.c_str());
    if (t.reason.empty()) {
        ASSERT_EQ(r.result, ConnectionRead::Result::read) << r.error;
        EXPECT_EQ(r.setting.host, "pop.example.org");
        return;
    }
    EXPECT_EQ(r.result, ConnectionRead::Result::malformed);
    EXPECT_FALSE(r.setting.present);
    // This message is known to the last byte and can be compared whole. The one about the owner
    // may hold a name that depends on the machine, so only its beginning and its end are checked.
    if (t.reason == kWritable) {
        // The path stands twice in the message: in front, as the file complained of, and at the
        // end, as the argument of chmod.
        EXPECT_EQ(r.error, path + kWritable + path);
    } else {
        // The owner's name, where the system knows one, follows the number.
        EXPECT_EQ(r.error.rfind(path + kOwned, 0), 0u) << r.error;
        const std::string tail = ", not by you, and it says where the password goes: remove it and write it "
                                 "anew with yotra-account.";
        // Guards the subtraction below: with a shorter message the unsigned difference would wrap
        // round to a huge offset and substr would throw, hiding the message that is of interest.
        ASSERT_GE(r.error.size(), tail.size());
        EXPECT_EQ(r.error.substr(r.error.size() - tail.size()), tail);
    }
}

INSTANTIATE_TEST_SUITE_P(Connection, ConnectionFileTrust, ::testing::ValuesIn(kTrust),
                         [](const auto& info) { return std::string(info.param.name); });

// What a writer means to store is checked by reading back the text it would write.
struct Storable {
    const char* name;
    // Filled in directly and not parsed from a text, so it can hold values that no connection file
    // could yield, such as a user with a line end in it.
    AccountRecord setting;
    std::string reason; // empty: storable
};

void PrintTo(const Storable& s, std::ostream* os)
{
    *os << s.name;
}

// Parsing cannot find this fault by itself: blanks around a value are cut, so " alice" would be
// written, read back as "alice" and raise no error. That is why it has a wording of its own, which
// kBad does not know.
const std::string kBlankReason = " that begins or ends with a blank cannot be stored in it";

// A line end inside a value is the gravest case: written out, "alice\nhost = evil.example.org"
// would become a second setting, and "alice\n# x" would shrink to "alice" with a comment below.
// Both are refused as control characters, and so is a tab at the end, which is not reported as a
// blank. Unlike the parser, this check looks at the cafile on disk: a missing one is refused with
// the system's reason, and /dev/null, which opens without trouble, for being a device. The reasons
// name neither file nor line, as there is no file yet.
const Storable kStorable[] = {
    {"tls_by_name", {true, "alice", "pop.example.org", Security::tls, ""}, ""},
    {"tls_by_address", {true, "alice", "10.1.2.3", Security::tls, ""}, ""},
    {"host_with_underscores", {true, "alice", "pop_3.example.org", Security::starttls, ""}, ""},
    {"user_with_a_blank_inside", {true, "alice smith", "h", Security::none, ""}, ""},
    {"user_beginning_with_a_blank", {true, " alice", "h", Security::tls, ""}, "a user name" + kBlankReason},
    {"user_ending_with_a_tab", {true, "alice\t", "h", Security::tls, ""}, "user holds a control character"},
    {"user_with_a_comment_line",
     {true, "alice\n# x", "h", Security::tls, ""},
     "user holds a control character"},
    {"user_ending_with_a_blank", {true, "alice ", "h", Security::tls, ""}, "a user name" + kBlankReason},
    {"host_ending_with_a_blank", {true, "alice", "h ", Security::tls, ""}, "a host" + kBlankReason},
    {"cafile_beginning_with_a_blank",
     {true, "alice", "h", Security::tls, " ca.pem"},
     "a cafile name" + kBlankReason},
    {"user_with_a_line_end",
     {true, "alice\nhost = evil.example.org", "h", Security::tls, ""},
     "user holds a control character"},
    {"host_with_a_port",
     {true, "alice", "h:995", Security::tls, ""},
     "host \"h:995\" may hold only letters, digits, dots, hyphens and underscores"},
    {"user_too_long",
     {true, std::string(80, 'u'), "h", Security::tls, ""},
     "user is longer than 79 characters"},
    {"empty_user", {true, "", "h", Security::tls, ""}, "user has no value"},
    {"cafile_missing",
     {true, "alice", "h", Security::tls, "/nonexistent/ca.pem"},
     "cafile /nonexistent/ca.pem cannot be read: No such file or directory"},
    {"cafile_a_device",
     {true, "alice", "h", Security::starttls, "/dev/null"},
     "cafile /dev/null is a device, not a file of certificates"},
    {"imap_inbox", {true, "alice", "h", Security::tls, "", Protocol::imap, "INBOX"}, ""},
    {"imap_mailbox_inside_blanks", {true, "alice", "h", Security::tls, "", Protocol::imap, "My Work"}, ""},
    {"imap_mailbox_beginning_with_a_blank",
     {true, "alice", "h", Security::tls, "", Protocol::imap, " Work"},
     "a mailbox name" + kBlankReason},
    {"imap_mailbox_ending_with_a_blank",
     {true, "alice", "h", Security::tls, "", Protocol::imap, "Work "},
     "a mailbox name" + kBlankReason},
    {"imap_mailbox_with_a_line_end",
     {true, "alice", "h", Security::tls, "", Protocol::imap, "Work\nhost = evil.example.org"},
     "mailbox holds a control character"},
    {"imap_mailbox_empty",
     {true, "alice", "h", Security::tls, "", Protocol::imap, ""},
     "mailbox has no value"},
    {"imap_mailbox_too_long",
     {true, "alice", "h", Security::tls, "", Protocol::imap, std::string(256, 'm')},
     "mailbox is longer than 255 bytes"},
    {"pop3_with_a_mailbox",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "Work"},
     "mailbox goes with \"protocol = imap\" only"},
    {"password_command",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "pass show mail/alice"},
     ""},
    {"token_command",
     {true, "alice", "h", Security::tls, "", Protocol::imap, "INBOX", "oama access alice", Auth::oauthbearer},
     ""},
    {"password_command_with_a_line_end",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "true\nhost = evil.example.org"},
     "password-command holds a control character"},
    {"password_command_ending_with_a_blank",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "pass show 'x' "},
     "a password-command" + kBlankReason},
    {"password_command_unclosed_quote",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "pass show 'x"},
     "password-command: the command has an unclosed '"},
    {"token_without_a_command",
     {true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "", Auth::xoauth2},
     "auth = xoauth2 needs a password-command that prints the access token"},
};

class ConnectionStorable : public ::testing::TestWithParam<Storable> {};

// A yes is not taken on trust: the record is formatted and parsed, and must come back with the
// values it went in with. A no must give exactly the row's reason.
TEST_P(ConnectionStorable, OnlyWhatReadsBackAsMeant)
{
    // Starts out filled, so that a refusal which forgot to set the reason would fail the
    // comparison below.
    std::string reason = "left from before";
    const bool storable = connection_storable(GetParam().setting, &reason);
    if (GetParam().reason.empty()) {
        EXPECT_TRUE(storable) << reason;
        const ConnectionRead back = parse_connection_text(format_connection_file(GetParam().setting), "f");
        ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
        EXPECT_EQ(back.setting.user, GetParam().setting.user);
        EXPECT_EQ(back.setting.host, GetParam().setting.host);
        EXPECT_EQ(back.setting.protocol, GetParam().setting.protocol);
        EXPECT_EQ(back.setting.mailbox, GetParam().setting.mailbox);
        EXPECT_EQ(back.setting.password_command, GetParam().setting.password_command);
        EXPECT_EQ(back.setting.auth, GetParam().setting.auth);
    } else {
        EXPECT_FALSE(storable);
        EXPECT_EQ(reason, GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Connection, ConnectionStorable, ::testing::ValuesIn(kStorable),
                         [](const auto& info) { return std::string(info.param.name); });

// A POP3 account's file has the bytes it had before IMAP came; an IMAP one says so, and names
// its mailbox only when it is not the inbox.
TEST(ConnectionFile, WritesProtocolAndMailboxOnlyForImap)
{
    // Spelled out here and not taken from the program, so that any change to the bytes written
    // shows up as a failure. The parser skips these lines as comments.
    const std::string pop3_head = "# How yotra talks to the account in yotra33.ini (see yotra-account(1)).\n"
                                  "# security: tls (port 995), starttls (STLS, port 110) or none.\n";
    // Differs from the POP3 head in the second line alone: the ports are 993 and 143, and it tells
    // what is counted.
    const std::string imap_head =
        "# How yotra talks to the account in yotra33.ini (see yotra-account(1)).\n"
        "# security: tls (port 993), starttls (port 143) or none; IMAP counts the unread mail.\n";
    // Each text is the entire file, so the order of the lines is checked too: user, host and
    // security come first, cafile follows security, mailbox follows protocol, and auth follows
    // password-command. The third record stops at the protocol and keeps the default mailbox,
    // hence its text has no mailbox line.
    const struct {
        AccountRecord setting;
        std::string text;
    } cases[] = {
        {{true, "alice", "pop.example.org", Security::tls, ""},
         pop3_head + "user = alice\nhost = pop.example.org\nsecurity = tls\n"},
        {{true, "alice", "h", Security::starttls, "/ca.pem"},
         pop3_head + "user = alice\nhost = h\nsecurity = starttls\ncafile = /ca.pem\n"},
        {{true, "alice", "h", Security::tls, "", Protocol::imap},
         imap_head + "user = alice\nhost = h\nsecurity = tls\nprotocol = imap\n"},
        {{true, "alice", "h", Security::none, "", Protocol::imap, "Lists/yotra"},
         imap_head + "user = alice\nhost = h\nsecurity = none\nprotocol = imap\nmailbox = Lists/yotra\n"},
        // The secret's source comes last, and only when it is set.
        {{true, "alice", "h", Security::tls, "", Protocol::pop3, "INBOX", "secret-tool lookup service yotra"},
         pop3_head +
             "user = alice\nhost = h\nsecurity = tls\npassword-command = secret-tool lookup service yotra\n"},
        {{true, "alice", "h", Security::tls, "", Protocol::imap, "INBOX", "oama access alice", Auth::xoauth2},
         imap_head +
             "user = alice\nhost = h\nsecurity = tls\nprotocol = imap\npassword-command = oama access "
             "alice\nauth = xoauth2\n"},
        // Push is written only when it is off.
        {{true, "alice", "h", Security::tls, "", Protocol::imap, "INBOX", "", Auth::plain, false},
         imap_head + "user = alice\nhost = h\nsecurity = tls\nprotocol = imap\npush = no\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_connection_file(c.setting), c.text);
    }
}

// The good counterpart to the refused cafiles in kStorable. It cannot be a row there, because its
// path exists only once the test has made its folder.
TEST(ConnectionFile, AReadableCafileIsStorable)
{
    TempFolder folder;
    const std::string cafile = folder.file("ca.pem");
    // The ASSERT inside write_bytes leaves only that helper: if the writing fails, this test is
    // marked as failed but still runs on to the check below.
    account_test::write_bytes(cafile, account_test::Bytes(kPemBytes.begin(), kPemBytes.end()));
    std::string reason;
    EXPECT_TRUE(connection_storable({true, "alice", "h", Security::tls, cafile}, &reason)) << reason;
}

TEST(ConnectionFile, WriteReplacesWholeAndRemoveForgetsIt)
{
    TempFolder folder;
    const std::string path = folder.file("c.conf");
    std::string error;
    const AccountRecord first{true, "alice", "pop.example.org", Security::starttls, ""};
    // Differs from the first record in every setting that is compared later, so a leftover of the
    // old file would show. Its cafile need not exist: writing and reading keep the name without
    // opening it, unlike connection_storable.
    const AccountRecord second{true, "bob", "mail.example.org", Security::tls, "/x/ca.pem"};
    ASSERT_TRUE(write_connection_file(path.c_str(), first, &error)) << error;
    ASSERT_TRUE(write_connection_file(path.c_str(), second, &error)) << error;
    // Counts what lies in the folder after two writes: one entry, under the target's name.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"c.conf"}) << "a temporary file was left";
    const ConnectionRead r = read_connection_file(path.c_str());
    ASSERT_EQ(r.result, ConnectionRead::Result::read) << r.error;
    EXPECT_EQ(r.setting.user, "bob");
    EXPECT_EQ(r.setting.cafile, "/x/ca.pem");
    ASSERT_TRUE(remove_connection_file(path.c_str(), &error)) << error;
    // Removal promises that the file is gone afterwards, not that this call deleted it, so it can
    // be repeated without harm.
    EXPECT_TRUE(remove_connection_file(path.c_str(), &error)) << "a missing file is no failure";
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
