// Mailboxes as real delivery tools leave them: a Maildir delivered to by Dovecot's own LDA and
// marked read by Dovecot's own doveadm, or by its IMAP server for a client that read the mail,
// and an mbox appended to by procmail's formail.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dovecot_server.h"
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

// Runs argv with `input` on its standard input; as root, as nobody (unless As::caller), since
// Dovecot's tools look a user up only when started by root, and the LDA run as its user needs
// none. The exit status, or -1.
enum class As { nobody, caller };
int run(const std::vector<std::string>& argv, const std::string& input, const std::string& home,
        const std::string& out_file = {}, As as = As::nobody)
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
        if (::geteuid() == 0 && as == As::nobody &&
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

// One IMAP client session over loopback, as a mail program holds it: each command waits for its
// tagged answer, bounded.
class ImapClient {
  public:
    explicit ImapClient(const sockaddr_in& server) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
                     line().rfind("* OK", 0) == 0;
    }
    ~ImapClient() { ::close(fd_); }
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    bool connected() const { return connected_; }

    // Sends `tag command` and returns every line up to and including the tagged one; the last is
    // empty when the server said nothing more within the bound.
    std::vector<std::string> command(const std::string& tag, const std::string& command)
    {
        const std::string sent = tag + " " + command + "\r\n";
        std::vector<std::string> lines;
        if (::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
            lines.emplace_back();
            return lines;
        }
        do {
            lines.push_back(line());
        } while (!lines.back().empty() && lines.back().rfind(tag + " ", 0) != 0);
        return lines;
    }

  private:
    std::string line()
    {
        for (;;) {
            const auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string taken = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return taken;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

// The names in one of a Maildir's folders (new, cur), sorted.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Dovecot delivers with its LDA into the Maildir its IMAP server serves; a mail program reads
// one message (\Seen over IMAP) and Dovecot moves the file to cur/ with the S flag, where the
// count must find it read.
TEST(LocalProducers, AMaildirMarkedReadByDovecotForAnImapClient)
{
    YOTRA_REQUIRE_TOOL(pop3::DovecotServer::imap_available() && !lda().empty(),
                       "Dovecot's IMAP server and dovecot-lda (Debian: dovecot-core, dovecot-imapd)");
    const std::string user = "flags";
    const std::string password = "flags-test-pw"; // the test server's own account
    pop3::DovecotServer server(user, password, {}, pop3::Services::pop3_and_imap);
    ASSERT_TRUE(server.ready()) << server.problem();
    const std::string dovecot = server.folder().string();
    const std::string mail = dovecot + "/mail";
    const std::string maildir = mail + "/" + user;
    const uid_t mail_owner = ::geteuid() == 0 ? kNobody : ::geteuid();

    // The server's own LDA with the server's configuration: the user and the Maildir come from
    // its user database, as for mail the system's mail server hands over. Started by the
    // server's user (root here takes the mail user's identity from the database itself).
    for (const char* subject : {"first", "second"}) {
        ASSERT_EQ(run({lda(), "-c", dovecot + "/dovecot.conf", "-d", user, "-f", "sender@example.org"},
                      message(subject), maildir, {}, As::caller),
                  0)
            << subject;
    }
    ASSERT_EQ(names_in(maildir + "/new").size(), 2u);

    // The count looks at the Maildir as its owner, the test's user (and the folder above it,
    // which the count judges too).
    own(mail, ::geteuid());
    CheckOutcome o = count_maildir(maildir, "INBOX");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.total, 2);
    own(mail, mail_owner);

    {
        ImapClient client(server.imap_address());
        ASSERT_TRUE(client.connected());
        const auto login = client.command("a1", "LOGIN " + user + " " + password);
        ASSERT_EQ(login.back().rfind("a1 OK", 0), 0u) << "the login was refused: " << login.back();
        const auto select = client.command("a2", "SELECT INBOX");
        ASSERT_EQ(select.back().rfind("a2 OK", 0), 0u) << joined(select);
        EXPECT_NE(joined(select).find("* 2 EXISTS"), std::string::npos) << joined(select);
        const auto store = client.command("a3", "STORE 1 +FLAGS (\\Seen)");
        ASSERT_EQ(store.back().rfind("a3 OK", 0), 0u) << joined(store);
        const auto logout = client.command("a4", "LOGOUT");
        EXPECT_EQ(logout.back().rfind("a4 OK", 0), 0u) << joined(logout);
    }

    // Dovecot wrote the flag into the name by the time it answered the STORE: the session took
    // both out of new/ (as a mail program that looked), one of them read.
    EXPECT_TRUE(names_in(maildir + "/new").empty());
    const std::vector<std::string> cur = names_in(maildir + "/cur");
    ASSERT_EQ(cur.size(), 2u);
    EXPECT_EQ(std::count_if(cur.begin(), cur.end(),
                            [](const std::string& name) {
                                const auto info = name.find(":2,");
                                return info != std::string::npos && name.find('S', info) != std::string::npos;
                            }),
              1)
        << cur[0] << " " << cur[1];

    own(mail, ::geteuid());
    o = count_maildir(maildir, "INBOX");
    ASSERT_EQ(o.kind, Kind::counted) << o.reason;
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.total, 2);
    own(mail, mail_owner);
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
