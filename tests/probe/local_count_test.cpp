// Counting a mailbox on this machine: which names of a Maildir are unread mail, which lines of
// an mbox begin a message and which headers mark it read, what an mbox reader makes of a file
// cut into buffers anywhere, and what the count does with missing, refused and unchanged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/owner_check.h"
#include "probe/maildir_count.h"
#include "probe/mbox_count.h"
#include "probe/outcome_table.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

using Kind = CheckOutcome::Kind;

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// --- Maildir ---

struct MaildirCase {
    const char* name;
    std::vector<std::string> files; // relative to the Maildir; folders are made on the way
    std::string folder;             // INBOX or a Maildir++ folder
    int unread;
    int all;
};

void PrintTo(const MaildirCase& c, std::ostream* os)
{
    *os << c.name;
}

const MaildirCase kMaildirCases[] = {
    {"empty", {}, "INBOX", 0, 0},
    {"new_counts_without_info", {"new/1.a.host", "new/2.b.host", "new/3.c.host:2,"}, "INBOX", 3, 3},
    // Dovecot marks a message read where it lies when a client sets \Seen before anyone looked.
    {"new_with_seen_flag_is_read", {"new/1.a.host", "new/2.b.host:2,S"}, "INBOX", 1, 2},
    {"cur_without_info_is_unread", {"cur/1.a.host"}, "INBOX", 1, 1},
    {"cur_with_seen_flag_is_read",
     {"cur/1.a.host:2,S", "cur/2.b.host:2,FS", "cur/3.c.host:2,RST"},
     "INBOX",
     0,
     3},
    {"cur_with_other_flags_is_unread",
     {"cur/1.a.host:2,", "cur/2.b.host:2,F", "cur/3.c.host:2,RT"},
     "INBOX",
     3,
     3},
    // An S before the info is part of the unique name, not a flag.
    {"s_in_the_unique_name_is_no_flag", {"cur/1.Server.host:2,F"}, "INBOX", 1, 1},
    {"tmp_never_counts", {"tmp/1.a.host", "tmp/2.b.host:2,"}, "INBOX", 0, 0},
    {"dot_names_are_no_messages", {"new/.keep", "cur/.dovecot.index", "new/3.c.host"}, "INBOX", 1, 1},
    {"subfolders_of_new_are_no_messages", {"new/sub/1.x", "new/2.y"}, "INBOX", 1, 1},
    {"maildirpp_folders_are_not_the_inbox",
     {"new/1.a", ".Lists/new/2.b", ".Lists/new/3.c", ".Lists/cur/4.d:2,S"},
     "INBOX",
     1,
     1},
    {"a_maildirpp_folder_counts_its_own",
     {"new/1.a", ".Lists/new/2.b", ".Lists/new/3.c", ".Lists/cur/4.d:2,S", ".Lists/cur/5.e:2,F"},
     ".Lists",
     3,
     4},
    {"a_missing_maildirpp_folder_is_empty", {"new/1.a"}, ".Gone", 0, 0},
};

class MaildirCount : public ::testing::TestWithParam<MaildirCase> {};

TEST_P(MaildirCount, CountsTheUnreadMail)
{
    const MaildirCase& c = GetParam();
    TempFolder folder;
    const std::string root = folder.file("Maildir");
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        ASSERT_EQ(::mkdir((root + sub).c_str(), 0700), 0);
    }
    for (const std::string& file : c.files) {
        std::string made = root;
        for (std::size_t at = file.find('/'); at != std::string::npos; at = file.find('/', at + 1)) {
            ::mkdir((root + "/" + file.substr(0, at)).c_str(), 0700);
        }
        write_file(root + "/" + file, "Subject: x\n\nbody\n");
    }
    const CheckOutcome o = count_maildir(root, c.folder);
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, c.unread);
    EXPECT_EQ(o.total, c.all);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaildirCount, ::testing::ValuesIn(kMaildirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaildirCountFiles, AMissingMaildirCountsNone)
{
    TempFolder folder;
    const CheckOutcome o = count_maildir(folder.file("nothing"), "INBOX");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 0);
}

TEST(MaildirCountFiles, AFileWhereTheMaildirShouldBeIsRefused)
{
    TempFolder folder;
    write_file(folder.file("Maildir"), "x");
    const CheckOutcome o = count_maildir(folder.file("Maildir"), "INBOX");
    EXPECT_EQ(o.kind, Kind::unreadable);
    EXPECT_NE(o.reason.find("no folder"), std::string::npos) << o.reason;
}

TEST(MaildirCountFiles, AMaildirOthersMayWriteIsRefused)
{
    for (const char* open : {"", "/new", "/cur"}) {
        SCOPED_TRACE(std::string("open: Maildir") + open);
        TempFolder folder;
        const std::string root = folder.file("Maildir");
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            ASSERT_EQ(::mkdir((root + sub).c_str(), 0700), 0);
        }
        write_file(root + "/new/1.a", "x");
        ASSERT_EQ(::chmod((root + open).c_str(), 0770), 0);
        const CheckOutcome o = count_maildir(root, "INBOX");
        EXPECT_EQ(o.kind, Kind::unreadable);
        EXPECT_NE(o.reason.find("other users may write"), std::string::npos) << o.reason;
    }
}

// --- mbox, as a reader of bytes ---

struct MboxCase {
    const char* name;
    std::string text;
    int unread;
    int messages;
};

void PrintTo(const MboxCase& c, std::ostream* os)
{
    *os << c.name;
}

const MboxCase kMboxCases[] = {
    {"empty", "", 0, 0},
    {"one_without_status", "From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nbody\n", 1, 1},
    {"status_ro_is_read", "From a@b Mon\nStatus: RO\nSubject: x\n\nbody\n", 0, 1},
    {"status_o_is_unread", "From a@b Mon\nStatus: O\n\nbody\n", 1, 1},
    {"status_r_alone_is_read", "From a@b Mon\nStatus: R\n\nbody\n", 0, 1},
    {"status_header_any_case", "From a@b Mon\nstatus: RO\n\nbody\n", 0, 1},
    {"x_status_is_not_status", "From a@b Mon\nX-Status: R\n\nbody\n", 1, 1},
    {"status_in_the_body_is_not_looked_at", "From a@b Mon\nSubject: x\n\nStatus: RO\n", 1, 1},
    {"three_mixed",
     "From a Mon\nStatus: RO\n\none\n\nFrom b Tue\nStatus: O\n\ntwo\n\nFrom c Wed\nSubject: 3\n\nthree\n", 2,
     3},
    {"quoted_from_begins_nothing", "From a Mon\n\nbody\n\n>From b Tue\nStatus: RO\n\nmore\n", 1, 1},
    {"from_after_no_blank_line_begins_nothing", "From a Mon\n\nbody\nFrom here on, we\n\nend\n", 1, 1},
    {"from_without_its_blank_is_no_from", "From a Mon\n\nbody\n\nFromage\nStatus: RO\n", 1, 1},
    {"crlf_lines",
     "From a Mon\r\nStatus: RO\r\n\r\nbody\r\n\r\nFrom b Tue\r\nStatus: O\r\n\r\ntwo\r\n\r\nFrom "
     "c\r\n\r\nx\r\n",
     2, 3},
    {"missing_final_newline", "From a Mon\nStatus: RO\n\nbody\n\nFrom b Tue\nStatus: RO", 0, 2},
    {"missing_final_newline_in_body", "From a Mon\n\nbody", 1, 1},
    {"no_from_at_the_start_is_no_message", "Subject: x\n\nbody\n", 0, 0},
    {"a_long_header_line_before_status",
     "From a Mon\nReceived: " + std::string(5000, 'x') + "\nStatus: RO\n\nbody\n", 0, 1},
    {"a_long_status_line_holds_its_flags_at_the_start",
     "From a Mon\nStatus: RO" + std::string(5000, ' ') + "\n\nbody\n", 0, 1},
};

class MboxRead : public ::testing::TestWithParam<MboxCase> {};

// A buffer may end anywhere: within "From ", within "Status:", between CR and LF.
TEST_P(MboxRead, CountsTheSameWhereverTheBuffersEnd)
{
    const MboxCase& c = GetParam();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{64}, c.text.size() + 1}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        MboxReader reader;
        for (std::size_t at = 0; at < c.text.size(); at += piece) {
            reader.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
        }
        reader.finish();
        EXPECT_EQ(reader.unread(), c.unread);
        EXPECT_EQ(reader.messages(), c.messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MboxRead, ::testing::ValuesIn(kMboxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- mbox, as a file ---

class MboxFile : public ::testing::Test {
  protected:
    void SetUp() override { forget_mbox_counts(); }
    void TearDown() override { forget_mbox_counts(); }
    TempFolder folder_;
};

TEST_F(MboxFile, CountsTheFile)
{
    write_file(folder_.file("mbox"), kMboxCases[8].text);
    const CheckOutcome o = count_mbox(folder_.file("mbox"));
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.total, 3);
}

TEST_F(MboxFile, AMissingOrEmptyFileCountsNone)
{
    write_file(folder_.file("empty"), "");
    for (const char* name : {"missing", "empty"}) {
        SCOPED_TRACE(name);
        const CheckOutcome o = count_mbox(folder_.file(name));
        ASSERT_EQ(o.kind, Kind::counted) << o.reason;
        EXPECT_EQ(o.count, 0);
    }
}

struct Refused {
    const char* name;
    std::function<std::string(const TempFolder&)> make; // the path to count
    const char* reason;                                 // part of the reason
};

void PrintTo(const Refused& r, std::ostream* os)
{
    *os << r.name;
}

const Refused kRefused[] = {
    {"a_folder",
     [](const TempFolder& f) {
         ::mkdir(f.file("mbox").c_str(), 0700);
         return f.file("mbox");
     },
     "no plain file"},
    {"writable_by_the_group",
     [](const TempFolder& f) {
         write_file(f.file("mbox"), "From a\n\nx\n", 0660);
         return f.file("mbox");
     },
     "writable by other users"},
    {"in_a_folder_others_may_write",
     [](const TempFolder& f) {
         ::mkdir(f.file("spool").c_str(), 0777);
         ::chmod(f.file("spool").c_str(), 0777);
         write_file(f.file("spool/mbox"), "From a\n\nx\n");
         return f.file("spool/mbox");
     },
     "other users may write"},
};

class MboxRefused : public MboxFile, public ::testing::WithParamInterface<Refused> {};

TEST_P(MboxRefused, SaysWhy)
{
    const std::string path = GetParam().make(folder_);
    const CheckOutcome o = count_mbox(path);
    EXPECT_EQ(o.kind, Kind::unreadable);
    EXPECT_NE(o.reason.find(GetParam().reason), std::string::npos) << o.reason;
    EXPECT_NE(o.reason.find(path), std::string::npos) << o.reason;
    EXPECT_EQ(mbox_reads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MboxRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The system's spool as Debian lays it out: /var/mail is root:mail 2775 and a user's mailbox there
// user:mail 0660, so that delivery agents with the group mail can write. That group's write
// passes; another group's does not (writable_by_the_group above, in the user's own group).
TEST_F(MboxFile, TheMailGroupMayWriteASpoolAsTheSystemLaysItOut)
{
    const gid_t mail = mail_spool_group();
    ASSERT_NE(mail, kNoGroup) << "the system has no group mail";
    const std::string spool = folder_.file("spool");
    ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
    write_file(spool + "/alice", "From a\n\nx\n", 0600);
    if (::chown(spool.c_str(), ::geteuid(), mail) != 0 ||
        ::chown((spool + "/alice").c_str(), ::geteuid(), mail) != 0) {
        GTEST_SKIP() << "this user may not give files to the group mail";
    }
    ASSERT_EQ(::chmod(spool.c_str(), 02775), 0);
    ASSERT_EQ(::chmod((spool + "/alice").c_str(), 0660), 0);
    const CheckOutcome o = count_mbox(spool + "/alice");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 1);

    // Others' write stays refused, the mail group's or not.
    ASSERT_EQ(::chmod((spool + "/alice").c_str(), 0662), 0);
    const CheckOutcome open = count_mbox(spool + "/alice");
    EXPECT_EQ(open.kind, Kind::unreadable);
    EXPECT_NE(open.reason.find("writable by other users"), std::string::npos) << open.reason;
}

TEST_F(MboxFile, AFileThatCannotBeOpenedIsUnreadable)
{
    // Permissions do not bind root: a file of another user that nobody may read binds nobody
    // but root either, so the refusal by owner stands in for it there.
    write_file(folder_.file("mbox"), "From a\n\nx\n", 0000);
    const CheckOutcome o = count_mbox(folder_.file("mbox"));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder_.file("mbox").c_str(), 65534, 65534), 0);
        const CheckOutcome owned = count_mbox(folder_.file("mbox"));
        EXPECT_EQ(owned.kind, Kind::unreadable);
        EXPECT_NE(owned.reason.find("belongs to user 65534"), std::string::npos) << owned.reason;
        return;
    }
    EXPECT_EQ(o.kind, Kind::unreadable);
    EXPECT_NE(o.reason.find("Permission denied"), std::string::npos) << o.reason;
}

TEST_F(MboxFile, AnUnchangedFileIsNotReadAgain)
{
    const std::string path = folder_.file("mbox");
    write_file(path, "From a Mon\n\none\n");
    ASSERT_EQ(count_mbox(path).count, 1);
    ASSERT_EQ(mbox_reads(), 1);

    EXPECT_EQ(count_mbox(path).count, 1);
    EXPECT_EQ(mbox_reads(), 1) << "the unchanged file was read again";

    // Same size, another time: read again (a mail program marked a message read in place).
    write_file(path, "From a Mon\nStatus: R\n\none\n");
    const CheckOutcome marked = count_mbox(path);
    EXPECT_EQ(mbox_reads(), 2);
    EXPECT_EQ(marked.count, 0);

    // The same bytes written over with the old time to the nanosecond: taken for unchanged, as
    // mail programs take it; a nanosecond later is a change.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    write_file(path, "From a Mon\nStatus: O\n\none\n");
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(count_mbox(path).count, 0);
    EXPECT_EQ(mbox_reads(), 2);
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(count_mbox(path).count, 1);
    EXPECT_EQ(mbox_reads(), 3);

    // Mail appended: read again.
    std::ofstream(path, std::ios::app) << "\nFrom b Tue\n\ntwo\n";
    EXPECT_EQ(count_mbox(path).count, 2);
    EXPECT_EQ(mbox_reads(), 4);
}

TEST_F(MboxFile, EachPathKeepsItsOwnCount)
{
    write_file(folder_.file("one"), "From a\n\nx\n");
    write_file(folder_.file("two"), "From a\n\nx\n\nFrom b\n\ny\n");
    EXPECT_EQ(count_mbox(folder_.file("one")).count, 1);
    EXPECT_EQ(count_mbox(folder_.file("two")).count, 2);
    EXPECT_EQ(count_mbox(folder_.file("one")).count, 1);
    EXPECT_EQ(count_mbox(folder_.file("two")).count, 2);
    EXPECT_EQ(mbox_reads(), 2);
}

// --- as people are told ---

TEST(LocalOutcomeRow, ACountReadsAsUnreadMailInThePath)
{
    AccountRecord account;
    account.present = true;
    account.protocol = Protocol::mbox;
    account.path = "/home/a/mbox";
    CheckOutcome o = outcome_of(Kind::counted);
    o.count = 3;
    o.total = 1200;
    OutcomeRow row = outcome_row(o, account);
    EXPECT_EQ(row.shown, OutcomeRow::Shown::count);
    EXPECT_EQ(row.status, 0);
    EXPECT_EQ(row.verdict, "3 unread of 1,200 in /home/a/mbox\n");

    account.protocol = Protocol::maildir;
    account.path = "/home/a/Maildir";
    account.mailbox = ".Lists";
    o.count = 0;
    o.total = 4;
    EXPECT_EQ(outcome_row(o, account).verdict, "no unread of 4 in /home/a/Maildir/.Lists\n");
}

TEST(LocalOutcomeRow, AnUnreadableMailboxIsRefusedWithTheReason)
{
    AccountRecord account;
    account.present = true;
    account.protocol = Protocol::mbox;
    account.path = "/var/mail/a";
    const OutcomeRow row = outcome_row(
        outcome_of(Kind::unreadable, {}, "/var/mail/a cannot be read: Permission denied"), account);
    EXPECT_EQ(row.shown, OutcomeRow::Shown::words);
    EXPECT_STREQ(row.words.line1, "server");
    EXPECT_STREQ(row.words.line2, "refused");
    EXPECT_EQ(row.detail, "Mailbox not read:\n/var/mail/a cannot be read: Permission denied");
    EXPECT_EQ(row.verdict, "the mailbox cannot be read: /var/mail/a cannot be read: Permission denied\n");
    EXPECT_EQ(row.status, 1);
}

} // namespace
