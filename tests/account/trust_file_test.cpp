// The cafile reader: whatever the user names, a clear reason at once, never a wait for a writer,
// a device without end or a file too large to hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/trust_file.h"
#include "eventually.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

struct Refused {
    const char* name;
    // Makes the file in the folder and returns the path to name; empty when it cannot.
    std::function<std::string(const TempFolder&)> make;
    std::string reason; // after the path
};

void PrintTo(const Refused& r, std::ostream* os)
{
    *os << r.name;
}

const Refused kRefused[] = {
    {"missing", [](const TempFolder& f) { return f.file("none.pem"); },
     " cannot be read: No such file or directory"},
    {"folder", [](const TempFolder& f) { return f.path().string(); },
     " is a folder, not a file of certificates"},
    {"device", [](const TempFolder&) { return std::string("/dev/zero"); },
     " is a device, not a file of certificates"},
    {"empty",
     [](const TempFolder& f) {
         write_text(f.file("empty.pem"), "");
         return f.file("empty.pem");
     },
     " holds no certificate (no -----BEGIN CERTIFICATE-----)"},
    {"key_only",
     [](const TempFolder& f) {
         write_text(f.file("key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
         return f.file("key.pem");
     },
     " holds no certificate (no -----BEGIN CERTIFICATE-----)"},
    {"one_byte_too_large",
     [](const TempFolder& f) {
         // A certificate at the start: only the size refuses it.
         write_text(f.file("big.pem"), kPem + std::string(kMaxTrustFile + 1 - kPem.size(), '\n'));
         return f.file("big.pem");
     },
     " is larger than 1 MiB, not a file of certificates"},
    {"under_a_file",
     [](const TempFolder& f) {
         write_text(f.file("plain"), kPem);
         return f.file("plain/ca.pem");
     },
     " cannot be read: Not a directory"},
};

class TrustFileRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(TrustFileRefused, WithTheReasonNamingTheFile)
{
    TempFolder folder;
    const std::string path = GetParam().make(folder);
    std::string pem = "left from before";
    std::string error;
    EXPECT_FALSE(read_trust_file(path, &pem, &error));
    EXPECT_EQ(error, path + GetParam().reason);
    EXPECT_TRUE(pem.empty());
}

INSTANTIATE_TEST_SUITE_P(TrustFile, TrustFileRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrustFile, AFifoWithoutAWriterIsRefusedAtOnce)
{
    TempFolder folder;
    const std::string path = folder.file("ca.pem");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    bool ok = true;
    std::string error;
    std::thread reader([&] {
        std::string pem;
        ok = read_trust_file(path, &pem, &error);
        done = true;
    });
    const bool returned = eventually([&] { return done.load(); }, std::chrono::seconds(5));
    if (!returned) {
        // A writer frees the reader, so that the failure is reported instead of a hang.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    reader.join();
    ASSERT_TRUE(returned) << "read_trust_file waited for a writer of the FIFO";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, path + " is a FIFO, not a file of certificates");
}

TEST(TrustFile, ASocketIsNamedAsSuch)
{
    TempFolder folder;
    const std::string path = folder.file("ca.pem");
    ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0);
    std::string pem;
    std::string error;
    EXPECT_FALSE(read_trust_file(path, &pem, &error));
    EXPECT_EQ(error, path + " is a socket, not a file of certificates");
}

TEST(TrustFile, ReadsAGoodFileWholeUpToTheLimit)
{
    TempFolder folder;
    const std::string small = folder.file("ca.pem");
    write_text(small, kPem + kPem);
    std::string pem;
    std::string error;
    ASSERT_TRUE(read_trust_file(small, &pem, &error)) << error;
    EXPECT_EQ(pem, kPem + kPem);

    // Exactly the limit is still a file of certificates, and it is read whole, not one chunk.
    const std::string full = folder.file("full.pem");
    const std::string text = kPem + std::string(kMaxTrustFile - 2 * kPem.size(), '\n') + kPem;
    write_text(full, text);
    ASSERT_TRUE(read_trust_file(full, &pem, &error)) << error;
    EXPECT_EQ(pem.size(), kMaxTrustFile);
    EXPECT_EQ(pem, text);
}

// The cafile says which servers receive the password: one that another user could have
// replaced with an authority of theirs, in place or through a folder on the way, is not read.
TEST(TrustFile, RefusedWhenAnotherUserCouldHaveReplacedIt)
{
    struct Case {
        const char* name;
        mode_t file_mode;
        mode_t folder_mode;
        bool to_nobody;     // the file is given to another user (takes root)
        std::string reason; // after the path; "{folder}" and "{file}" stand for the names
    };
    const std::string role = "it says which servers are trusted";
    const Case cases[] = {
        {"writable by all", 0666, 0700, false,
         " is writable by other users, and " + role + ": chmod go-w {file}"},
        {"writable by the group", 0664, 0700, false,
         " is writable by other users, and " + role + ": chmod go-w {file}"},
        {"in a folder writable by all", 0644, 0777, false,
         " lies under the folder {folder}, which other users may write, and " + role +
             ": chmod go-w {folder}"},
        {"good", 0644, 0755, false, ""},
        {"in a sticky folder writable by all", 0644, 01777, false, ""},
        // Last: without root they end the test.
        {"owned by another user, writable by all", 0666, 0700, true, " belongs to user 65534"},
        {"owned by another user", 0644, 0700, true, " belongs to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.to_nobody) {
            // Giving a file away takes root: CI runs as root, a developer's machine may not.
            YOTRA_REQUIRE_TOOL(::geteuid() == 0, "root, to give a file to another user");
        }
        TempFolder base;
        const std::string folder = std::filesystem::canonical(base.path()).string() + "/certs";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/ca.pem";
        write_text(path, kPem);
        ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        if (c.to_nobody) {
            ASSERT_EQ(::chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        std::string pem = "left from before";
        std::string error;
        const bool read = read_trust_file(path, &pem, &error);
        if (c.reason.empty()) {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(pem, kPem);
            continue;
        }
        std::string reason = c.reason;
        for (const auto& [mark, name] :
             {std::pair<std::string, std::string>{"{folder}", folder}, {"{file}", path}}) {
            for (auto at = reason.find(mark); at != std::string::npos; at = reason.find(mark)) {
                reason.replace(at, mark.size(), name);
            }
        }
        EXPECT_FALSE(read);
        EXPECT_TRUE(pem.empty());
        EXPECT_EQ(error.rfind(path + reason, 0), 0u) << error;
    }
}

} // namespace
