/*
 * Runs openssl s_server as a child process and works it through two channels: a pipe on its
 * standard input carries what the server is to say, and a log file collects its output. The waits
 * poll that log for a phrase, so process, pipe and log last until the destructor.
 */
#include "silent_tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback.h"

namespace probe_test {

using namespace std::chrono_literals;

SilentTlsServer::SilentTlsServer(const CertificatePair& pair)
{
    char log[] = "/tmp/yotra-s_server.XXXXXX";
    const int log_fd = ::mkstemp(log);
    int input[2];
    if (log_fd < 0 || ::pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    log_ = log;
    // Kept in host byte order, since the number is printed into the accept argument.
    port_ = ntohs(pop3::refusing_address().sin_port);
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", pair.cert.c_str(),
                 "-key", pair.key.c_str(), "-naccept", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(log_fd);
    input_ = input[1];
    // With -naccept 1 the server takes a single connection, so readiness is read from its output:
    // a trial connection would use that one up.
    ready_ = pid_ > 0 && wait_for_output("ACCEPT", 10s);
}

SilentTlsServer::~SilentTlsServer()
{
    // pid_ stays -1 when no child was started, and kill with -1 would signal every process it may
    // reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) {
        ::close(input_);
    }
    if (!log_.empty()) {
        ::unlink(log_.c_str());
    }
}

sockaddr_in SilentTlsServer::address() const
{
    return pop3::loopback_address(port_);
}

void SilentTlsServer::say(const std::string& bytes) const
{
    [[maybe_unused]] const ssize_t n = ::write(input_, bytes.data(), bytes.size());
}

bool SilentTlsServer::wait_for_session(std::chrono::milliseconds limit) const
{
    return wait_for_output("CIPHER is", limit);
}

bool SilentTlsServer::wait_for_close(std::chrono::milliseconds limit) const
{
    return wait_for_output("CONNECTION CLOSED", limit);
}

bool SilentTlsServer::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The whole log is read anew each round, so a phrase printed before the call counts too.
        std::ifstream in(log_);
        std::ostringstream output;
        output << in.rdbuf();
        if (output.str().find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace probe_test
