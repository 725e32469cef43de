#include "test_ca.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace probe_test {

namespace fs = std::filesystem;

namespace {

int run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

bool TestAuthority::available()
{
    return run_quietly("openssl version") == 0;
}

TestAuthority::TestAuthority()
{
    char pattern[] = "/tmp/yotra-ca.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        problem_ = "cannot make a temporary folder";
        return;
    }
    dir_ = pattern;
    // The server's processes run as another user and must read the key.
    ::chmod(dir_.c_str(), 0755);
    ready_ = make();
}

TestAuthority::~TestAuthority()
{
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

bool TestAuthority::make()
{
    const std::string d = dir_.string() + "/";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    auto authority = [&](const std::string& name, const std::string& subject) {
        return run_quietly("openssl req -x509 -new" + key + " -keyout " + d + name + ".key -out " + d + name +
                           ".pem -subj '/CN=" + subject + "'") == 0;
    };
    auto issue = [&](const std::string& name, const std::string& host, const std::string& by) {
        return run_quietly("openssl req -x509 -new" + key + " -keyout " + d + name + ".key -out " + d + name +
                           ".pem -subj '/CN=" + host + "' -addext 'subjectAltName=DNS:" + host +
                           "' -addext 'basicConstraints=critical,CA:FALSE' -CA " + d + by + ".pem -CAkey " +
                           d + by + ".key") == 0;
    };
    if (!authority("ca", "Yotra Test Authority") || !authority("stranger", "Yotra Stranger Authority") ||
        !issue("localhost", "localhost", "ca") || !issue("other", "mail.other.example", "ca") ||
        !issue("untrusted", "localhost", "stranger")) {
        problem_ = "openssl could not make the test certificates";
        return false;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        ::chmod(entry.path().c_str(), 0644);
    }
    return true;
}

std::string TestAuthority::cafile() const
{
    return (dir_ / "ca.pem").string();
}

CertificatePair TestAuthority::localhost() const
{
    return {(dir_ / "localhost.pem").string(), (dir_ / "localhost.key").string()};
}

CertificatePair TestAuthority::other_name() const
{
    return {(dir_ / "other.pem").string(), (dir_ / "other.key").string()};
}

CertificatePair TestAuthority::untrusted() const
{
    return {(dir_ / "untrusted.pem").string(), (dir_ / "untrusted.key").string()};
}

} // namespace probe_test
