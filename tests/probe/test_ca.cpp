/*
 * Builds a throwaway certificate authority in a temporary folder by running openssl through the
 * shell. The constructor makes the folder and then everything in it: two self-signed authorities,
 * one server key with its request, and a certificate for each row of kLeaves. Afterwards the
 * accessors only put paths together from that same table, and the destructor removes the folder,
 * so the paths are good only while the object lives.
 */
#include "test_ca.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace probe_test {

namespace fs = std::filesystem;

namespace {

// Gives the raw status of std::system, which is 0 only when the whole command line succeeded;
// callers compare with 0 and nothing else.
int run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The file field serves twice, as the stem of the .pem file and as the name of the extension
// section in kIssuing, so renaming one means renaming the other. The issuer field is the stem of
// the authority's .pem and .key files.
struct LeafRecipe {
    Leaf leaf;
    const char* file;
    const char* subject;
    const char* issuer;
    const char* dates; // openssl ca's options for the validity
};

// 2020 and 2099 lie well outside any day the tests run on; the other certificates are valid for
// two days from now. The extensions of each are the section of its file's name in kIssuing.
const LeafRecipe kLeaves[] = {
    {Leaf::localhost, "localhost", "localhost", "ca", "-days 2"},
    {Leaf::other_name, "other", "mail.other.example", "ca", "-days 2"},
    {Leaf::untrusted, "untrusted", "localhost", "stranger", "-days 2"},
    {Leaf::expired, "expired", "localhost", "ca", "-startdate 20200101000000Z -enddate 20200131000000Z"},
    {Leaf::not_yet_valid, "future", "localhost", "ca", "-startdate 20990101000000Z -enddate 20991231000000Z"},
    {Leaf::signing_only, "signing", "localhost", "ca", "-days 2"},
    {Leaf::client_only, "client", "localhost", "ca", "-days 2"},
    {Leaf::address, "address", "127.0.0.1", "ca", "-days 2"},
};

// openssl ca's set-up: a database of what it issued, a serial number, any subject, and the
// extensions of each server certificate.
const char* const kIssuing = R"([ca]
default_ca = issuer
[issuer]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
[localhost]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
[other]
subjectAltName = DNS:mail.other.example
basicConstraints = critical,CA:FALSE
[untrusted]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
[expired]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
[future]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
[signing]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyCertSign
[client]
subjectAltName = DNS:localhost
basicConstraints = critical,CA:FALSE
extendedKeyUsage = clientAuth
[address]
subjectAltName = IP:127.0.0.1
basicConstraints = critical,CA:FALSE
)";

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
        // The overload with an error code does not throw for a file it cannot remove, which
        // matters in a destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

bool TestAuthority::make()
{
    const std::string in = "cd " + dir_.string() + " && ";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    auto authority = [&](const std::string& name, const std::string& subject) {
        return run_quietly(in + "openssl req -x509 -new" + key + " -days 2 -keyout " + name + ".key -out " +
                           name + ".pem -subj '/CN=" + subject + "'") == 0;
    };
    {
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on disk before openssl reads them. openssl ca needs the database to exist, even empty,
        // and a first serial number.
        std::ofstream(dir_ / "issuing.cnf") << kIssuing;
        std::ofstream(dir_ / "index.txt");
        std::ofstream(dir_ / "serial") << "1000\n";
        fs::create_directory(dir_ / "issued");
    }
    // Every server certificate has the same key: only the certificates differ.
    if (!authority("ca", "Yotra Test Authority") || !authority("stranger", "Yotra Stranger Authority") ||
        run_quietly(in + "openssl req -new" + key +
                    " -keyout server.key -out server.csr -subj '/CN=server'") != 0) {
        problem_ = "openssl could not make the authorities";
        return false;
    }
    for (const LeafRecipe& r : kLeaves) {
        // The -subj given here replaces the request's CN=server, which lets one request serve all
        // rows. For Leaf::expired the command signs with ca.pem and ca.key, sets CN=localhost,
        // takes the section expired and writes expired.pem. Several rows share the subject
        // localhost, which the database accepts because of unique_subject = no.
        if (run_quietly(in + "openssl ca -batch -notext -config issuing.cnf -cert " + r.issuer +
                        ".pem -keyfile " + r.issuer + ".key -in server.csr -subj '/CN=" + r.subject +
                        "' -extensions " + r.file + " " + r.dates + " -out " + r.file + ".pem") != 0) {
            problem_ = std::string("openssl could not make the certificate ") + r.file;
            return false;
        }
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.is_regular_file()) {
            ::chmod(entry.path().c_str(), 0644);
        }
    }
    return true;
}

std::string TestAuthority::cafile() const
{
    return (dir_ / "ca.pem").string();
}

CertificatePair TestAuthority::pair(Leaf leaf) const
{
    for (const LeafRecipe& r : kLeaves) {
        if (r.leaf == leaf) {
            return {(dir_ / (std::string(r.file) + ".pem")).string(), (dir_ / "server.key").string()};
        }
    }
    // Reached for a leaf without a row in kLeaves; both paths are then empty.
    return {};
}

} // namespace probe_test
