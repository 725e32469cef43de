#include "dovecot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback.h"

namespace pop3 {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Where Debian and others keep the POP3 service that dovecot-pop3d installs.
const char* const kPop3Services[] = {"/usr/lib/dovecot/pop3", "/usr/libexec/dovecot/pop3"};
// And the IMAP service of dovecot-imapd.
const char* const kImapServices[] = {"/usr/lib/dovecot/imap", "/usr/libexec/dovecot/imap"};
const char* const kMasters[] = {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"};
// The mailbox owner when the tests run as root: Dovecot does not run mail processes as root.
constexpr uid_t kNobody = 65534;

// A port where nobody listens now, for the server to take.
std::uint16_t free_port()
{
    return ntohs(refusing_address().sin_port);
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void own_tree(const fs::path& root, uid_t uid, gid_t gid)
{
    [[maybe_unused]] int r = ::chown(root.c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        r = ::chown(entry.path().c_str(), uid, gid);
    }
}

} // namespace

std::string DovecotServer::binary()
{
    const bool pop3 = std::any_of(std::begin(kPop3Services), std::end(kPop3Services),
                                  [](const char* path) { return ::access(path, X_OK) == 0; });
    if (!pop3) {
        return {};
    }
    for (const char* path : kMasters) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

bool DovecotServer::imap_available()
{
    return !binary().empty() && std::any_of(std::begin(kImapServices), std::end(kImapServices),
                                            [](const char* path) { return ::access(path, X_OK) == 0; });
}

DovecotServer::DovecotServer(const std::string& user, const std::string& password,
                             const std::vector<std::string>& messages, Services services)
    : services_(services)
{
    ready_ = prepare(user, password, messages) && start();
}

bool DovecotServer::prepare(const std::string& user, const std::string& password,
                            const std::vector<std::string>& messages)
{
    char pattern[] = "/tmp/yotra-dovecot.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        problem_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = pattern;
    // The mail processes run as another user and must reach the maildir.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"run", "state", "log"}) {
        fs::create_directories(dir_ / sub);
    }
    maildir_ = dir_ / "mail" / user;
    for (const char* sub : {"new", "cur", "tmp"}) {
        fs::create_directories(maildir_ / sub);
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = "100000000" + std::to_string(i) + ".M" + std::to_string(i) + "P1.yotra";
        if (i < messages.size() / 2) {
            write_file(maildir_ / "new" / name, messages[i]);
        } else {
            write_file(maildir_ / "cur" / (name + ":2,"), messages[i]);
        }
    }
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? kNobody : ::getuid();
    const gid_t gid = root ? kNobody : ::getgid();
    if (root) {
        own_tree(dir_ / "mail", uid, gid);
    }
    user_ = user;
    return change_password(password);
}

bool DovecotServer::change_password(const std::string& password)
{
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? kNobody : ::getuid();
    const gid_t gid = root ? kNobody : ::getgid();
    // Written beside and renamed over, so that the server never reads half a file; it reads the
    // file again at the next login that finds it changed.
    const fs::path fresh = dir_ / "passwd.new";
    write_file(fresh, user_ + ":{PLAIN}" + password + ":" + std::to_string(uid) + ":" + std::to_string(gid) +
                          "::" + maildir_.string() + "\n");
    std::error_code error;
    fs::rename(fresh, dir_ / "passwd", error);
    return !error;
}

DovecotServer::DovecotServer(const std::string& user, const std::string& password,
                             const std::vector<std::string>& messages, const std::string& cert,
                             const std::string& key, TlsVersions versions, Services services)
    : cert_(cert), key_(key), versions_(versions), services_(services)
{
    ready_ = prepare(user, password, messages) && start();
}

DovecotServer::~DovecotServer()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

sockaddr_in DovecotServer::address() const
{
    return loopback_address(port_);
}

sockaddr_in DovecotServer::tls_address() const
{
    return loopback_address(tls_port_);
}

sockaddr_in DovecotServer::imap_address() const
{
    return loopback_address(imap_port_);
}

sockaddr_in DovecotServer::imap_tls_address() const
{
    return loopback_address(imap_tls_port_);
}

bool DovecotServer::start()
{
    const std::string master = binary();
    const bool root = ::geteuid() == 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const bool tls = !cert_.empty();
        const bool imap = services_ == Services::pop3_and_imap;
        // Each listener on a port of its own; 0 for one that is not wanted.
        std::vector<std::uint16_t> taken;
        const auto another_port = [&](bool wanted) -> std::uint16_t {
            if (!wanted) {
                return 0;
            }
            std::uint16_t port = free_port();
            while (std::find(taken.begin(), taken.end(), port) != taken.end()) {
                port = free_port();
            }
            taken.push_back(port);
            return port;
        };
        port_ = another_port(true);
        tls_port_ = another_port(tls);
        imap_port_ = another_port(imap);
        imap_tls_port_ = another_port(imap && tls);
        std::ostringstream conf;
        conf << "protocols = pop3" << (imap ? " imap" : "") << "\n"
             << "listen = 127.0.0.1\n"
             << "base_dir = " << (dir_ / "run").string() << "\n"
             << "state_dir = " << (dir_ / "state").string() << "\n"
             << "log_path = " << (dir_ / "log" / "dovecot.log").string() << "\n"
             << (tls ? tls_settings() : std::string("ssl = no\n")) << "disable_plaintext_auth = no\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << (dir_ / "passwd").string() << "\n}\n"
             << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << (dir_ / "passwd").string()
             << "\n}\n"
             // What a POP3 session did, in words of our own: read by the tests.
             << "pop3_logout_format = session top=%t retr=%r del=%d\n"
             << "mail_location = maildir:" << (dir_ / "mail").string() << "/%u\n"
             << "service pop3-login {\n"
             << "  inet_listener pop3 {\n    port = " << port_ << "\n  }\n"
             << "  inet_listener pop3s {\n    port = " << tls_port_ << "\n    ssl = yes\n  }\n";
        if (!root) {
            conf << "  chroot =\n";
        }
        conf << "}\n";
        if (imap) {
            conf << "service imap-login {\n"
                 << "  inet_listener imap {\n    port = " << imap_port_ << "\n  }\n"
                 << "  inet_listener imaps {\n    port = " << imap_tls_port_ << "\n    ssl = yes\n  }\n"
                 << (root ? "" : "  chroot =\n")
                 << "}\n"
                 // What an IMAP session did, in words of our own: read by the tests. Dovecot
                 // writes it only for a session that ended with LOGOUT.
                 << "imap_logout_format = imap session fetched=%{fetch_body_count} "
                    "headers=%{fetch_hdr_count} expunged=%{expunged}\n";
        }
        if (!root) {
            // Without root Dovecot cannot switch users: everything runs as the caller, unchrooted.
            const passwd* me = ::getpwuid(::getuid());
            const group* my_group = ::getgrgid(::getgid());
            conf << "default_internal_user = " << (me != nullptr ? me->pw_name : "") << "\n"
                 << "default_login_user = " << (me != nullptr ? me->pw_name : "") << "\n"
                 << "default_internal_group = " << (my_group != nullptr ? my_group->gr_name : "") << "\n"
                 << "service anvil {\n  chroot =\n}\n";
        }
        write_file(dir_ / "dovecot.conf", conf.str());

        const std::string conf_path = (dir_ / "dovecot.conf").string();
        const std::string log_path = (dir_ / "log" / "stdout.log").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::execl(master.c_str(), "dovecot", "-F", "-c", conf_path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            problem_ = "fork failed";
            return false;
        }
        ::setpgid(pid, pid);
        pid_ = pid;
        // Ready when it greets, not when the port opens.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (greets()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        stop();
        problem_ = "dovecot did not start: " + read_file(dir_ / "log" / "stdout.log") +
                   read_file(dir_ / "log" / "dovecot.log");
    }
    return false;
}

std::string DovecotServer::tls_settings() const
{
    std::string conf = "ssl = yes\nssl_cert = <" + cert_ + "\nssl_key = <" + key_ + "\n" +
                       // %k: the TLS version and cipher of the session.
                       "login_log_format_elements = user=<%u> method=%m rip=%r lip=%l mpid=%e %c %k\n";
    // Dovecot has no highest version of its own; OpenSSL's configuration gives it.
    auto highest = [&](const std::string& versions) {
        const fs::path openssl_conf = dir_ / "openssl.cnf";
        write_file(openssl_conf, "openssl_conf = yotra_init\n[yotra_init]\nssl_conf = yotra_ssl\n"
                                 "[yotra_ssl]\nsystem_default = yotra_versions\n[yotra_versions]\n" +
                                     versions);
        return "import_environment = TZ OPENSSL_CONF=" + openssl_conf.string() + "\n";
    };
    switch (versions_) {
    case TlsVersions::modern:
        break;
    case TlsVersions::only_1_2:
        conf += highest("MaxProtocol = TLSv1.2\n");
        break;
    case TlsVersions::only_1_3:
        conf += "ssl_min_protocol = TLSv1.3\n";
        break;
    case TlsVersions::before_1_2:
        // OpenSSL 3 allows them at its lowest security level only.
        conf += "ssl_min_protocol = TLSv1\nssl_cipher_list = DEFAULT:@SECLEVEL=0\n" +
                highest("MinProtocol = TLSv1\nMaxProtocol = TLSv1.1\nCipherString = DEFAULT:@SECLEVEL=0\n");
        break;
    }
    return conf;
}

bool DovecotServer::greets() const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in target = address();
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        char line[4] = {};
        std::size_t got = 0;
        while (got < 3) {
            const ssize_t n = ::recv(fd, line + got, 3 - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ok = got == 3 && std::string(line) == "+OK";
    }
    ::close(fd);
    return ok;
}

void DovecotServer::stop()
{
    if (pid_ <= 0) {
        return;
    }
    // The whole group at once: a SIGTERM can catch a login process in its start, which then
    // keeps the master waiting for it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A killed master leaves its pid file behind, which would stop the next start here.
    std::error_code ignored;
    fs::remove(dir_ / "run" / "master.pid", ignored);
}

std::string DovecotServer::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string log = read_file(dir_ / "log" / "dovecot.log");
        if (log.find(text) != std::string::npos) {
            return log;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return {};
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<std::pair<std::string, std::string>> DovecotServer::mailbox() const
{
    std::vector<std::pair<std::string, std::string>> messages;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir_ / sub)) {
            const std::string name = entry.path().filename().string();
            const auto info = name.find(":2,");
            messages.emplace_back(read_file(entry.path()),
                                  info == std::string::npos ? "" : name.substr(info + 3));
        }
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

namespace {

// Writes a message into tmp/ of the maildir at `root` and moves it to new/, as a delivery agent
// does, owned like the rest of the maildir, which the mail processes reach as that user.
bool deliver_into(const fs::path& root, const std::string& name, const std::string& message)
{
    write_file(root / "tmp" / name, message);
    if (::geteuid() == 0 && ::chown((root / "tmp" / name).c_str(), kNobody, kNobody) != 0) {
        return false;
    }
    std::error_code error;
    fs::rename(root / "tmp" / name, root / "new" / name, error);
    return !error;
}

} // namespace

bool DovecotServer::add_mailbox(const std::string& stored_name, const std::vector<std::string>& messages)
{
    const fs::path root = maildir_ / ("." + stored_name);
    std::error_code error;
    for (const char* sub : {"new", "cur", "tmp"}) {
        fs::create_directories(root / sub, error);
    }
    if (error) {
        return false;
    }
    if (::geteuid() == 0) {
        own_tree(root, kNobody, kNobody);
    }
    for (const std::string& message : messages) {
        if (!deliver_into(root, "2000000000.M" + std::to_string(delivered_++) + "P1.yotra-delivered",
                          message)) {
            return false;
        }
    }
    return true;
}

bool DovecotServer::deliver(const std::string& message)
{
    return deliver_into(maildir_, "2000000000.M" + std::to_string(delivered_++) + "P1.yotra-delivered",
                        message);
}

bool DovecotServer::mark_read(const std::string& message)
{
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir_ / sub)) {
            const std::string name = entry.path().filename().string();
            const auto info = name.find(":2,");
            std::string flags = info == std::string::npos ? "" : name.substr(info + 3);
            if (flags.find('S') != std::string::npos || read_file(entry.path()) != message) {
                continue;
            }
            // The flags of a maildir name stay in ASCII order.
            flags += 'S';
            std::sort(flags.begin(), flags.end());
            std::error_code error;
            fs::rename(entry.path(), maildir_ / "cur" / (name.substr(0, info) + ":2," + flags), error);
            return !error;
        }
    }
    return false;
}

} // namespace pop3
