// A cafile that cannot serve ends the check at once with its reason, long before the watchdog
// would, and before a byte of the login: a FIFO nobody writes to (whose open would wait for a
// writer), a file far too large (which would be read whole), one not of certificates, none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "account/connection_file.h"
#include "core/globals.h"
#include "core/status.h"
#include "core/trust_file.h"
#include "nolp.h"
#include "pm/dos.h"
#include "pop3_peer.h"
#include "probe_fixture.h"
#include "temp_folder.h"

namespace probe_test {
namespace {

using pop3::expect_line;
using pop3::send_line;
using pop3::stay_silent;

struct BadCafile {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason; // after the path
};

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

std::vector<BadCafile> bad_cafiles()
{
    return {
        {"fifo_without_a_writer", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         " is a FIFO, not a file of certificates"},
        {"a_gigabyte", [](const std::string& path) { sparse_file(path, off_t{1} << 30); },
         " is larger than 1 MiB, not a file of certificates"},
        {"a_byte_over_the_limit", [](const std::string& path) { sparse_file(path, kMaxTrustFile + 1); },
         " is larger than 1 MiB, not a file of certificates"},
        {"a_folder", [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); },
         " is a folder, not a file of certificates"},
        {"missing", [](const std::string&) {}, " cannot be read: No such file or directory"},
        {"empty", [](const std::string& path) { sparse_file(path, 0); },
         " holds no certificate (no -----BEGIN CERTIFICATE-----)"},
    };
}

struct Case {
    BadCafile cafile;
    Security security;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.cafile.name << "_" << security_name(c.security);
}

class BadCafileCheck : public ProbeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BadCafileCheck, EndsAtOnceWithItsReasonAndNoLogin)
{
    const Case& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file("ca.pem");
    c.cafile.make(path);
    ASSERT_FALSE(HasFatalFailure());
    pop3::Peer peer(c.security == Security::tls ? pop3::Script{stay_silent()}
                                                : pop3::Script{send_line("+OK ready"), expect_line(),
                                                               send_line("+OK Begin TLS"), stay_silent()});
    set_account(peer.address(), 1, 1);
    account_record = {true, kUser, "127.0.0.1", c.security, path};

    const auto run = start_killable();
    const auto started = std::chrono::steady_clock::now();
    const bool ended = eventually([&] { return run->returned.load(); }, 5s);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!ended) {
        // A run held in the open of the FIFO goes on once a writer comes; then the watchdog's kill.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        DosKillThread(run->tid);
        ASSERT_TRUE(eventually([&] { return run->returned.load(); }, 5s)) << "the run never ended";
        FAIL() << "the check did not end of itself";
    }
    // The watchdog gives a check 15 seconds; this one has nothing to wait for.
    EXPECT_LT(took, 2s);

    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, "Net");
    EXPECT_STREQ(status.string2, "down");
    const std::string message = msg_copy();
    EXPECT_NE(message.find(path + c.cafile.reason), std::string::npos) << message;
    ASSERT_TRUE(peer.wait_for_client_close(0));
    const std::string wire = peer.received(0);
    EXPECT_EQ(wire, c.security == Security::tls ? "" : "STLS\r\n") << "more than the start went out";
    EXPECT_EQ(wire.find(kPass), std::string::npos) << "the password went out";
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const BadCafile& b : bad_cafiles()) {
        all.push_back({b, Security::tls});
        all.push_back({b, Security::starttls});
    }
    return all;
}

// Read, but nothing in it is a certificate: the module says so.
TEST_F(ProbeTest, CafileOfNoCertificateEndsTheCheckWithThatReason)
{
    TempFolder folder;
    const std::string path = folder.file("ca.pem");
    std::ofstream(path)
        << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    pop3::Peer peer({stay_silent()});
    set_account(peer.address(), 1, 1);
    account_record = {true, kUser, "127.0.0.1", Security::tls, path};
    ASSERT_TRUE(run_probe(10s));
    EXPECT_STREQ(status_copy().string1, "Net");
    const std::string message = msg_copy();
    EXPECT_NE(message.find("the cafile holds no certificate that can be read"), std::string::npos) << message;
    ASSERT_TRUE(peer.wait_for_client_close(0));
    EXPECT_EQ(peer.received(0), "");
}

INSTANTIATE_TEST_SUITE_P(Probe, BadCafileCheck, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.cafile.name) + "_" + security_name(info.param.security);
});

} // namespace
} // namespace probe_test
