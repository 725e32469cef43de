#include "pop3_script.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pop3 {

Step send_line(const std::string& text)
{
    return {Step::Kind::Send, text + "\r\n", {}};
}
Step send_bytes(const std::string& bytes)
{
    return {Step::Kind::Send, bytes, {}};
}
Step send_slowly(const std::string& bytes, std::chrono::milliseconds gap)
{
    return {Step::Kind::SendSlowly, bytes, gap};
}
Step expect_line()
{
    return {Step::Kind::ExpectLine, {}, {}};
}
Step answer_every_line(const std::string& text)
{
    return {Step::Kind::AnswerEveryLine, text + "\r\n", {}};
}
Step hold()
{
    return {Step::Kind::Hold, {}, {}};
}
Step end_sending()
{
    return {Step::Kind::EndSending, {}, {}};
}
Step close_connection()
{
    return {Step::Kind::Close, {}, {}};
}
Step stay_silent()
{
    return {Step::Kind::StaySilent, {}, {}};
}

Script held(Script script)
{
    script.insert(script.begin(), hold());
    return script;
}

void Observer::received(const char*, std::size_t) {}
void Observer::line(const std::string&) {}
void Observer::client_closed() {}
void Observer::script_done() {}
bool Observer::hold()
{
    return true;
}

namespace {

class Conversation {
  public:
    Conversation(int fd, Observer& observer, int stop_fd) : fd_(fd), observer_(observer), stop_fd_(stop_fd)
    {
        // Each send its own segment, so that the client meets the stream as the script cuts it.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // False when the conversation is over: the client has gone, or the owner stopped it.
    bool step(const Step& step)
    {
        switch (step.kind) {
        case Step::Kind::Send:
            return send(step.bytes);
        case Step::Kind::SendSlowly:
            for (char byte : step.bytes) {
                if (!pause(step.gap) || !send(std::string(1, byte))) {
                    return false;
                }
            }
            return true;
        case Step::Kind::ExpectLine:
            return read_line();
        case Step::Kind::AnswerEveryLine:
            while (read_line() && send(step.bytes)) {
            }
            return false;
        case Step::Kind::Hold:
            if (!observer_.hold()) {
                close();
                return false;
            }
            return true;
        case Step::Kind::EndSending:
            ::shutdown(fd_, SHUT_WR);
            return true;
        case Step::Kind::Close:
            close();
            return false;
        case Step::Kind::StaySilent:
            return true;
        }
        return false;
    }

    // Whatever the client still sends, until it closes; then the connection is closed.
    void finish()
    {
        if (fd_ < 0) {
            return;
        }
        while (take_more()) {
        }
        close();
    }

  private:
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // A client that has gone must not end the owner's process: no SIGPIPE.
            const ssize_t done = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(done);
        }
        return true;
    }

    // Waits `gap`, or less when the owner stops meanwhile (then false).
    bool pause(std::chrono::milliseconds gap) const
    {
        if (stop_fd_ < 0) {
            ::poll(nullptr, 0, static_cast<int>(gap.count()));
            return true;
        }
        pollfd stop = {stop_fd_, POLLIN, 0};
        return ::poll(&stop, 1, static_cast<int>(gap.count())) == 0;
    }

    // Bytes behind a line stay in pending_ for the next step.
    bool read_line()
    {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                observer_.line(line);
                return true;
            }
            if (!take_more()) {
                return false;
            }
        }
    }

    // One read of what the client sent; false at its end, or when the owner stops.
    bool take_more()
    {
        for (;;) {
            if (stop_fd_ >= 0) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
                const int ready = ::poll(fds, 2, -1);
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
                if (ready <= 0 || fds[1].revents != 0) {
                    return false;
                }
            }
            char chunk[512];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                observer_.client_closed();
                return false;
            }
            observer_.received(chunk, static_cast<std::size_t>(got));
            pending_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd_;
    Observer& observer_;
    int stop_fd_;
    std::string pending_;
};

} // namespace

void play(int fd, const Script& script, Observer& observer, int stop_fd)
{
    Conversation conversation(fd, observer, stop_fd);
    for (const Step& step : script) {
        if (!conversation.step(step)) {
            break;
        }
    }
    observer.script_done();
    conversation.finish();
}

} // namespace pop3
