/*
 * Logs in to an IMAP server on loopback and records when each new message count has been confirmed
 * by a search. The constructor does the login, EXAMINE and first IDLE on the calling thread, then
 * hands the socket and its read buffer to a listener thread. That thread appends to a list guarded
 * by a mutex, and wait_for_exists() searches this list from the caller's thread.
 */
#include "idle_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

IdleClient::IdleClient(std::uint16_t port, const std::string& user, const std::string& pass)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    std::string line;
    if (!read_line(&line) || !command("R1", "LOGIN \"" + user + "\" \"" + pass + "\"") ||
        !command("R2", "EXAMINE INBOX")) {
        return;
    }
    const std::string idle = "R3 IDLE\r\n";
    if (::send(fd_, idle.data(), idle.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(idle.size()) ||
        !read_line(&line) || line.rfind("+", 0) != 0) {
        return;
    }
    ready_ = true;
    // From here on only the listener reads the socket and buffer_, so neither needs a lock.
    listener_ = std::thread([this] { listen(); });
}

IdleClient::~IdleClient()
{
    // Shutdown ends a recv() the listener is blocked in, without which join() could wait forever.
    // The descriptor is closed only after the join, so its number cannot be reused under the
    // thread.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
    if (listener_.joinable()) {
        listener_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool IdleClient::read_line(std::string* line)
{
    for (;;) {
        const std::size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return true;
        }
        char bytes[4096];
        const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
        if (got <= 0) {
            return false;
        }
        buffer_.append(bytes, static_cast<std::size_t>(got));
    }
}

bool IdleClient::command(const std::string& tag, const std::string& text)
{
    const std::string line = tag + " " + text + "\r\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return false;
    }
    std::string reply;
    while (read_line(&reply)) {
        // The space after the tag keeps "R1" from matching a reply to "R10"; untagged lines before
        // it are dropped.
        if (reply.rfind(tag + " ", 0) == 0) {
            return reply.compare(tag.size() + 1, 2, "OK") == 0;
        }
    }
    return false;
}

void IdleClient::listen()
{
    std::string line;
    int tag = 3;
    while (read_line(&line)) {
        // For "* 12 EXISTS" the search from index 2 finds the space at 4, and atoi reads 12.
        const std::size_t space = line.find(' ', 2);
        if (line.rfind("* ", 0) != 0 || space == std::string::npos ||
            line.compare(space, 7, " EXISTS") != 0) {
            continue;
        }
        const int messages = std::atoi(line.c_str() + 2);
        // Out of IDLE, the count, and back.
        const std::string done = "DONE\r\n";
        if (::send(fd_, done.data(), done.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(done.size())) {
            return;
        }
        std::string reply;
        // The tag of the IDLE being ended: after R3 completes, SEARCH goes out as R4 and the next
        // IDLE as R5.
        const std::string idle_tag = "R" + std::to_string(tag) + " ";
        while (read_line(&reply) && reply.rfind(idle_tag, 0) != 0) {
        }
        if (!command("R" + std::to_string(++tag), "SEARCH RETURN (COUNT) UNSEEN")) {
            return;
        }
        {
            std::lock_guard lock(mu_);
            exists_.emplace_back(messages, Clock::now());
            seen_.notify_all();
        }
        const std::string idle = "R" + std::to_string(++tag) + " IDLE\r\n";
        if (::send(fd_, idle.data(), idle.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(idle.size())) {
            return;
        }
        while (read_line(&reply) && reply.rfind("+", 0) != 0) {
        }
    }
}

bool IdleClient::wait_for_exists(int messages, std::chrono::milliseconds limit, Clock::time_point* when)
{
    std::unique_lock lock(mu_);
    return seen_.wait_for(lock, limit, [&] {
        // Counts that arrived before the call match too, and the earliest match gives the time; on
        // timeout *when is left untouched.
        for (const auto& [count, at] : exists_) {
            if (count == messages) {
                *when = at;
                return true;
            }
        }
        return false;
    });
}
