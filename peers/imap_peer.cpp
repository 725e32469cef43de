#include "imap_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "loopback.h"

namespace imap {

namespace {

std::int64_t monotonic_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string upper(std::string word)
{
    for (char& c : word) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return word;
}

// The words of a command line; a quoted string is one word, without its quotes and escapes.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                word += line[i];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ') {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return words;
}

} // namespace

struct ImapPeer::Session {
    explicit Session(int fd) : fd(fd) {}
    int fd;
    std::mutex write_mu;
    std::thread thread;
    // Under the peer's lock.
    std::string received;
    bool idling = false;
    bool closed = false;

    void write(const std::string& bytes)
    {
        std::lock_guard lock(write_mu);
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) {
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                return;
            }
            at += static_cast<std::size_t>(sent);
        }
    }
};

ImapPeer::ImapPeer(Behaviour behaviour) : behaviour_(std::move(behaviour))
{
    acceptor_.start([this](int fd) { take(fd); });
}

ImapPeer::~ImapPeer()
{
    stop();
}

sockaddr_in ImapPeer::address() const
{
    return pop3::loopback_address(acceptor_.port());
}

void ImapPeer::changed()
{
    changed_.notify_all();
}

void ImapPeer::set_mailbox(int exists, int unseen)
{
    std::lock_guard lock(mu_);
    exists_ = exists;
    unseen_ = unseen;
}

void ImapPeer::set_password(const std::string& password)
{
    std::lock_guard lock(mu_);
    behaviour_.password = password;
}

int ImapPeer::tell_idle(const std::string& bytes)
{
    std::vector<Session*> told;
    {
        std::lock_guard lock(mu_);
        for (auto& s : sessions_) {
            if (s->idling && !s->closed) {
                told.push_back(s.get());
            }
        }
    }
    for (Session* s : told) {
        s->write(bytes);
    }
    return static_cast<int>(told.size());
}

int ImapPeer::deliver()
{
    int exists = 0;
    {
        std::lock_guard lock(mu_);
        exists = ++exists_;
        ++unseen_;
    }
    return tell_idle("* " + std::to_string(exists) + " EXISTS\r\n* 1 RECENT\r\n");
}

int ImapPeer::connections() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(sessions_.size());
}

int ImapPeer::logins() const
{
    std::lock_guard lock(mu_);
    return logins_;
}

int ImapPeer::refused_logins() const
{
    std::lock_guard lock(mu_);
    return refused_;
}

int ImapPeer::searches() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(search_times_.size());
}

int ImapPeer::idles() const
{
    std::lock_guard lock(mu_);
    return idles_;
}

int ImapPeer::in_idle() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                          [](const auto& s) { return s->idling && !s->closed; }));
}

std::vector<std::int64_t> ImapPeer::search_times() const
{
    std::lock_guard lock(mu_);
    return search_times_;
}

std::string ImapPeer::received(int connection) const
{
    std::lock_guard lock(mu_);
    return connection < static_cast<int>(sessions_.size()) ? sessions_[connection]->received : std::string();
}

bool ImapPeer::client_closed(int connection) const
{
    std::lock_guard lock(mu_);
    return connection < static_cast<int>(sessions_.size()) && sessions_[connection]->closed;
}

bool ImapPeer::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition may read the peer's counts under its lock: asked with the lock free, and
        // asked again at the latest 20 ms later, whether or not a change was told meanwhile.
        if (condition()) {
            return true;
        }
        std::unique_lock lock(mu_);
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        changed_.wait_for(lock, 20ms);
    }
}

void ImapPeer::stop()
{
    {
        std::lock_guard lock(mu_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        for (auto& s : sessions_) {
            // Ends a write that waits for a client which no longer reads.
            ::shutdown(s->fd, SHUT_RDWR);
        }
    }
    acceptor_.stop();
    for (auto& s : sessions_) {
        s->thread.join();
        ::close(s->fd);
    }
    acceptor_.close();
    changed();
}

void ImapPeer::take(int fd)
{
    std::lock_guard lock(mu_);
    if (stopped_) {
        ::close(fd);
        return;
    }
    sessions_.push_back(std::make_unique<Session>(fd));
    Session& s = *sessions_.back();
    s.thread = std::thread([this, &s] { serve(s); });
    changed();
}

void ImapPeer::serve(Session& s)
{
    std::string capabilities = "IMAP4rev1 IDLE";
    {
        std::lock_guard lock(mu_);
        if (behaviour_.esearch) {
            capabilities += " ESEARCH";
        }
    }
    s.write("* OK [CAPABILITY " + capabilities + "] ready\r\n");
    std::string pending;
    std::string idle_tag;
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end == std::string::npos) {
            pollfd fds[2] = {{s.fd, POLLIN, 0}, {acceptor_.stop_fd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ready > 0 && fds[1].revents == 0 ? ::read(s.fd, buffer, sizeof buffer) : -1;
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        {
            std::lock_guard lock(mu_);
            s.received += line;
        }
        changed();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!idle_tag.empty()) {
            if (upper(line) == "DONE") {
                {
                    std::lock_guard lock(mu_);
                    s.idling = false;
                }
                s.write(idle_tag + " OK Idle completed\r\n");
                idle_tag.clear();
            }
            continue;
        }
        const std::vector<std::string> words = words_of(line);
        if (words.size() < 2) {
            s.write("* BAD what\r\n");
            continue;
        }
        const std::string& tag = words[0];
        const std::string verb = upper(words[1]);
        std::unique_lock lock(mu_);
        const Behaviour b = behaviour_;
        const int exists = exists_;
        const int unseen = unseen_;
        if (verb == "CAPABILITY") {
            lock.unlock();
            s.write("* CAPABILITY " + capabilities + "\r\n" + tag + " OK done\r\n");
        } else if (verb == "LOGIN" && words.size() == 4) {
            const bool right = words[2] == b.user && words[3] == b.password;
            ++(right ? logins_ : refused_);
            lock.unlock();
            s.write(right ? tag + " OK [CAPABILITY " + capabilities + "] Logged in\r\n"
                          : tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        } else if (verb == "EXAMINE" || verb == "SELECT") {
            lock.unlock();
            s.write("* " + std::to_string(exists) + " EXISTS\r\n* 0 RECENT\r\n" + tag +
                    " OK [READ-ONLY] Examine completed\r\n");
        } else if (verb == "STATUS") {
            lock.unlock();
            s.write("* STATUS INBOX (MESSAGES " + std::to_string(exists) + " UNSEEN " +
                    std::to_string(unseen) + ")\r\n" + tag + " OK Status completed\r\n");
        } else if (verb == "SEARCH") {
            search_times_.push_back(monotonic_ms());
            lock.unlock();
            changed();
            if (!b.search_answered) {
                continue;
            }
            if (b.search_refused) {
                s.write(tag + " NO Search not possible\r\n");
            } else if (words.size() > 2 && upper(words[2]) == "RETURN") {
                s.write("* ESEARCH (TAG \"" + tag + "\") COUNT " + std::to_string(unseen) + "\r\n" + tag +
                        " OK Search completed\r\n");
            } else {
                // The numbers in pieces, as a server streams a long response.
                std::string out = "* SEARCH";
                for (int n = 1; n <= unseen; ++n) {
                    out += " " + std::to_string(n);
                    if (out.size() >= 65536) {
                        s.write(out);
                        out.clear();
                    }
                }
                s.write(out + "\r\n" + tag + " OK Search completed\r\n");
            }
        } else if (verb == "IDLE") {
            ++idles_;
            if (b.idle_ended_at_once) {
                lock.unlock();
                s.write("+ idling\r\n" + tag + " OK Idle completed\r\n");
            } else {
                s.idling = true;
                idle_tag = tag;
                lock.unlock();
                s.write("+ idling\r\n");
            }
        } else if (verb == "NOOP") {
            lock.unlock();
            s.write(tag + " OK done\r\n");
        } else if (verb == "LOGOUT") {
            lock.unlock();
            s.write("* BYE Logging out\r\n" + tag + " OK Logout completed\r\n");
            break;
        } else {
            lock.unlock();
            s.write(tag + " BAD unknown command\r\n");
        }
        changed();
    }
    {
        std::lock_guard lock(mu_);
        s.idling = false;
        s.closed = true;
    }
    ::shutdown(s.fd, SHUT_RDWR);
    changed();
}

} // namespace imap
