// The connection file of a mailbox on this machine: what reads, what is refused beside it (all
// that steers a server or a login), and that what yotra-account writes reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "account/connection_file.h"

namespace {

struct LocalText {
    const char* name;
    std::string text;
    std::string error; // empty: reads
    Protocol protocol = Protocol::maildir;
    std::string path = "/home/a/Maildir";
    std::string mailbox = kDefaultMailbox;
};

void PrintTo(const LocalText& t, std::ostream* os)
{
    *os << t.name;
}

const std::string kUser = "user = alice\n";

const LocalText kTexts[] = {
    {"maildir", kUser + "protocol = maildir\npath = /home/a/Maildir\n", ""},
    {"maildir_folder", kUser + "protocol = maildir\npath = /home/a/Maildir\nmailbox = .Lists\n", "",
     Protocol::maildir, "/home/a/Maildir", ".Lists"},
    {"maildir_inbox_named", kUser + "mailbox = INBOX\nprotocol = maildir\npath = /home/a/Maildir\n", ""},
    {"mbox_path_with_blanks", kUser + "protocol = mbox\npath = /home/a/Mail/my box\n", "", Protocol::mbox,
     "/home/a/Mail/my box"},
    {"no_path", kUser + "protocol = mbox\n", "f.conf: no \"path =\" line"},
    {"relative_path", kUser + "protocol = mbox\npath = mbox\n",
     "f.conf, line 3: path \"mbox\" is no absolute path"},
    {"path_too_long", kUser + "protocol = mbox\npath = /" + std::string(1024, 'p') + "\n",
     "f.conf, line 3: path is longer than 1024 bytes"},
    {"path_twice", kUser + "protocol = mbox\npath = /a\npath = /b\n", "f.conf, line 4: path is given twice"},
    {"path_with_pop3", kUser + "host = h\nsecurity = tls\npath = /a\n",
     "f.conf, line 4: path goes with \"protocol = maildir\" or \"protocol = mbox\" only"},
    {"path_with_imap", kUser + "host = h\nsecurity = tls\nprotocol = imap\npath = /a\n",
     "f.conf, line 5: path goes with \"protocol = maildir\" or \"protocol = mbox\" only"},
    {"host", kUser + "protocol = mbox\npath = /a\nhost = h\n",
     "f.conf, line 4: host goes not with \"protocol = mbox\", a mailbox on this machine"},
    {"security", kUser + "security = none\nprotocol = maildir\npath = /a\n",
     "f.conf, line 2: security goes not with \"protocol = maildir\", a mailbox on this machine"},
    {"cafile", kUser + "protocol = maildir\npath = /a\ncafile = /ca.pem\n",
     "f.conf, line 4: cafile goes not with \"protocol = maildir\", a mailbox on this machine"},
    {"password_command", kUser + "protocol = maildir\npath = /a\npassword-command = pass x\n",
     "f.conf, line 4: password-command goes not with \"protocol = maildir\", a mailbox on this machine"},
    {"auth", kUser + "protocol = maildir\npath = /a\nauth = plain\n",
     "f.conf, line 4: auth goes not with \"protocol = maildir\", a mailbox on this machine"},
    {"push", kUser + "protocol = maildir\npath = /a\npush = yes\n",
     "f.conf, line 4: push goes not with \"protocol = maildir\", a mailbox on this machine"},
    {"mailbox_with_mbox", kUser + "protocol = mbox\npath = /a\nmailbox = .Lists\n",
     "f.conf, line 4: mailbox goes with \"protocol = imap\" or \"protocol = maildir\" only"},
    {"maildir_folder_without_dot", kUser + "protocol = maildir\npath = /a\nmailbox = Lists\n",
     "f.conf, line 4: a Maildir's mailbox is INBOX or a folder inside it whose name begins with a dot "
     "(.Lists)"},
    {"maildir_folder_leaving_the_maildir", kUser + "protocol = maildir\npath = /a\nmailbox = ../x\n",
     "f.conf, line 4: a Maildir's mailbox is INBOX or a folder inside it whose name begins with a dot "
     "(.Lists)"},
    {"maildir_folder_in_a_folder", kUser + "protocol = maildir\npath = /a\nmailbox = .a/.b\n",
     "f.conf, line 4: a Maildir's mailbox is INBOX or a folder inside it whose name begins with a dot "
     "(.Lists)"},
    {"maildir_folder_dot_dot", kUser + "protocol = maildir\npath = /a\nmailbox = ..\n",
     "f.conf, line 4: a Maildir's mailbox is INBOX or a folder inside it whose name begins with a dot "
     "(.Lists)"},
    {"no_user", "protocol = maildir\npath = /a\n", "f.conf: no \"user =\" line"},
};

class LocalConnectionText : public ::testing::TestWithParam<LocalText> {};

TEST_P(LocalConnectionText, ReadsOrIsRefusedNamingTheLine)
{
    const LocalText& t = GetParam();
    const ConnectionRead r = parse_connection_text(t.text, "f.conf");
    if (!t.error.empty()) {
        EXPECT_EQ(r.result, ConnectionRead::Result::malformed);
        EXPECT_EQ(r.error, t.error);
        return;
    }
    ASSERT_EQ(r.result, ConnectionRead::Result::read) << r.error;
    EXPECT_TRUE(r.setting.present);
    EXPECT_EQ(r.setting.user, "alice");
    EXPECT_EQ(r.setting.protocol, t.protocol);
    EXPECT_EQ(r.setting.path, t.path);
    EXPECT_EQ(r.setting.mailbox, t.mailbox);
    EXPECT_EQ(r.setting.host, "");
    EXPECT_EQ(r.setting.password_command, "");
}

INSTANTIATE_TEST_SUITE_P(Local, LocalConnectionText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalConnectionFile, WhatIsWrittenReadsBackAndNamesNoServer)
{
    for (const auto& [protocol, mailbox] : {std::pair{Protocol::maildir, std::string(".Lists")},
                                            std::pair{Protocol::maildir, std::string("INBOX")},
                                            std::pair{Protocol::mbox, std::string("INBOX")}}) {
        AccountRecord setting;
        setting.present = true;
        setting.user = "alice";
        setting.protocol = protocol;
        setting.path = "/home/alice/mail box";
        setting.mailbox = mailbox;
        std::string reason;
        EXPECT_TRUE(connection_storable(setting, &reason)) << reason;
        const std::string text = format_connection_file(setting);
        for (const char* key : {"host", "security", "cafile", "auth", "push", "password-command"}) {
            EXPECT_EQ(text.find(std::string("\n") + key + " ="), std::string::npos) << text;
        }
        const ConnectionRead back = parse_connection_text(text, kConnectionFile);
        ASSERT_EQ(back.result, ConnectionRead::Result::read) << back.error;
        EXPECT_EQ(back.setting, setting);
    }
}

TEST(LocalConnectionFile, APathThatWouldNotReadBackIsNotStorable)
{
    AccountRecord setting;
    setting.present = true;
    setting.user = "alice";
    setting.protocol = Protocol::mbox;
    std::string reason;
    for (const auto& [path, why] : {std::pair{"/home/a/mbox ", "a path that begins or ends with a blank"},
                                    std::pair{"/home/a/m\nbox", "path holds a control character"},
                                    std::pair{"mbox", "is no absolute path"}}) {
        setting.path = path;
        EXPECT_FALSE(connection_storable(setting, &reason)) << path;
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
    }
}

} // namespace
