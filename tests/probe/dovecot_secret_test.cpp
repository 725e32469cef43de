// Password commands against Dovecot's POP3 server on loopback: a command that reads the password
// from a file counts the mail; one that fails, hangs or prints nothing gives its reason and sends
// no login, which the server's own log confirms. Needs Dovecot.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/status.h"
#include "dovecot_bases.h"
#include "nolp.h"
#include "probe/secret_command.h"
#include "probe_fixture.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

// Short enough that a hanging command costs the test little, long enough for a loaded machine.
constexpr int kLimit = 1500;

class DovecotSecret : public StartedDovecotTest {
  protected:
    void ready() override
    {
        secret_command_milliseconds = kLimit;
        // The password lives in a file of the user's own, as a password manager keeps it.
        password_file_ = folder_.file("password");
        const int fd = ::open(password_file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string line = std::string(kPass) + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    }
    void TearDown() override
    {
        secret_command_milliseconds = kSecretCommandMilliseconds;
        StartedDovecotTest::TearDown();
    }

    // One check with the password command, straight at the server; yotra33.ini's password is empty.
    void check_with(const std::string& command)
    {
        set_account(server_->address(), 1, 1);
        std::strcpy(pass, "");
        account_record = {true, kUser, "127.0.0.1", Security::none, "", Protocol::pop3, "INBOX", command};
        set_marker_status();
        ASSERT_TRUE(run_probe(20s));
        arrivals();
    }

    // The lines of the server's log that tell of a login attempt, once a session with the right
    // password has been logged: every earlier attempt would stand before it. The fixture's own
    // probe of the greeting is a connection with "no auth attempts".
    std::string logins_after_a_good_check()
    {
        check_with("cat " + password_file_);
        const std::string log = server_->wait_for_log("Login: user=<", 10s);
        std::string lines;
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            end = end == std::string::npos ? log.size() : end;
            const std::string line = log.substr(start, end - start);
            if (line.find("pop3-login") != std::string::npos &&
                line.find("(no auth attempts") == std::string::npos) {
                lines += line + "\n";
            }
            start = end + 1;
        }
        return lines;
    }

    TempFolder folder_;
    std::string password_file_;
};

TEST_F(DovecotSecret, ACommandThatReadsThePasswordCountsTheMail)
{
    check_with("sh -c 'head -n 1 \"$0\"' " + password_file_);
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, " 3");
    EXPECT_STREQ(status.string2, "mails");
    EXPECT_EQ(msg_copy(), "");
    ASSERT_NE(server_->wait_for_log("Login: user=<alice>", 10s), "");
    expect_mailbox_untouched();
}

TEST_F(DovecotSecret, ACommandThatFailsHangsOrPrintsNothingSendsNoLogin)
{
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {"sh -c 'echo gpg: decryption failed: No secret key >&2; exit 2'",
         "Password command failed:\nexited with status 2: gpg: decryption failed: No secret key"},
        {"sleep 1000", "Password command failed:\ngave no answer within 1500 ms and was ended"},
        {"true", "Password command failed:\nprinted nothing"},
        {"sh -c 'kill -9 $$'", "Password command failed:\nwas ended by signal 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        check_with(c.command);
        EXPECT_STREQ(status_copy().string1, "server");
        EXPECT_STREQ(status_copy().string2, "refused");
        EXPECT_EQ(msg_copy(), c.message);
    }
    // The one login the server ever saw is the good check's.
    const std::string logins = logins_after_a_good_check();
    ASSERT_NE(logins, "") << "the good check did not log in";
    std::size_t count = 0;
    for (std::size_t at = logins.find('\n'); at != std::string::npos; at = logins.find('\n', at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << logins;
    EXPECT_NE(logins.find("Login: user=<alice>"), std::string::npos) << logins;
    expect_mailbox_untouched();
}

} // namespace
} // namespace probe_test
