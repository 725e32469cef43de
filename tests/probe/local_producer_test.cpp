// Mailboxes as real delivery tools leave them: a Maildir delivered to by Dovecot's own LDA and
// marked read by Dovecot's own doveadm, and an mbox appended to by procmail's formail.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probe/maildir_count.h"
#include "probe/mbox_count.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Kind = CheckOutcome::Kind;

constexpr uid_t kNobody = 65534;

std::string found(const std::vector<std::string>& places)
{
    for (const std::string& p : places) {
        if (::access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return {};
}

std::string lda()
{
    return found({"/usr/lib/dovecot/dovecot-lda", "/usr/libexec/dovecot/dovecot-lda"});
}

std::string doveadm()
{
    return found({"/usr/bin/doveadm", "/usr/sbin/doveadm"});
}

std::string formail()
{
    return found({"/usr/bin/formail", "/usr/local/bin/formail"});
}

// Runs argv with `input` on its standard input; as root, as nobody, since Dovecot's tools
// look a user up only when started by root, and the LDA run as its user needs none. The
// exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& input, const std::string& home,
        const std::string& out_file = {})
{
    int feed[2];
    if (::pipe(feed) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(feed[0], 0);
        ::close(feed[0]);
        ::close(feed[1]);
        if (!out_file.empty()) {
            const int out = ::open(out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            ::dup2(out, 1);
        }
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const std::string home_env = "HOME=" + home;
        char user_env[] = "USER=yotra-test";
        char* env[] = {const_cast<char*>(home_env.c_str()), user_env, nullptr};
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    ::close(feed[0]);
    [[maybe_unused]] const ssize_t n = ::write(feed[1], input.data(), input.size());
    ::close(feed[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The tree is given to nobody for the tools and back to the test's user for the count: the
// mailbox is the user's own, as it would be.
void own(const fs::path& root, uid_t uid)
{
    if (::geteuid() != 0) {
        return;
    }
    [[maybe_unused]] int r = ::chown(root.c_str(), uid, uid);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        r = ::chown(e.path().c_str(), uid, uid);
    }
}

std::string message(const std::string& subject)
{
    return "From: sender@example.org\nTo: alice@example.org\nSubject: " + subject + "\n\nHello.\n";
}

TEST(LocalProducers, AMaildirDeliveredToByDovecotAndMarkedReadByIt)
{
    YOTRA_REQUIRE_TOOL(!lda().empty() && !doveadm().empty(),
                       "dovecot-lda and doveadm (Debian: dovecot-core)");
    TempFolder folder;
    const std::string home = folder.path().string();
    const std::string maildir = folder.file("Maildir");
    const std::string conf = folder.file("dovecot.conf");
    std::ofstream(conf) << "base_dir = " << folder.file("run") << "\nlog_path = " << folder.file("lda.log")
                        << "\nmail_location = maildir:" << maildir << "\nlda_mailbox_autocreate = yes\n";
    own(folder.path(), kNobody);
    ::chmod(home.c_str(), 0755);
    for (const char* subject : {"one", "two", "three"}) {
        ASSERT_EQ(run({lda(), "-c", conf, "-f", "sender@example.org"}, message(subject), home), 0);
    }
    ASSERT_EQ(run({lda(), "-c", conf, "-m", "Lists"}, message("list"), home), 0);
    ASSERT_EQ(run({lda(), "-c", conf, "-m", "Lists"}, message("list 2"), home), 0);
    own(folder.path(), ::geteuid());
    ::chmod(home.c_str(), 0700);

    CheckOutcome o = count_maildir(maildir, "INBOX");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 3);
    o = count_maildir(maildir, ".Lists");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 2);

    // Dovecot marks two read: where it puts them and how it names them is its own affair.
    own(folder.path(), kNobody);
    ::chmod(home.c_str(), 0755);
    ASSERT_EQ(
        run({doveadm(), "-c", conf, "flags", "add", "\\Seen", "mailbox", "INBOX", "header", "Subject", "t"},
            "", home),
        0);
    own(folder.path(), ::geteuid());
    ::chmod(home.c_str(), 0700);
    o = count_maildir(maildir, "INBOX");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.total, 3);
}

TEST(LocalProducers, AnMboxAppendedToByFormail)
{
    YOTRA_REQUIRE_TOOL(!formail().empty(), "formail (Debian: procmail)");
    forget_mbox_counts();
    TempFolder folder;
    const std::string mbox = folder.file("mbox");
    // A body line "From " after a blank line: formail quotes it, so that it begins nothing.
    ASSERT_EQ(
        run({formail()}, message("one") + "\nFrom here on, it is quoted.\n", folder.path().string(), mbox),
        0);
    ASSERT_EQ(run({formail(), "-I", "Status: RO"}, message("two"), folder.path().string(), mbox), 0);
    ASSERT_EQ(run({formail(), "-I", "Status: O"}, message("three"), folder.path().string(), mbox), 0);
    own(folder.path(), ::geteuid());
    const CheckOutcome o = count_mbox(mbox);
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.total, 3);
    forget_mbox_counts();
}

} // namespace
