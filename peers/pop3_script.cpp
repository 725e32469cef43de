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
Step send_slowly(const std::string& bytes, std::chrono::microseconds gap, std::size_t piece)
{
    return {Step::Kind::SendSlowly, bytes, gap, piece == 0 ? 1 : piece};
}
Step flood(const std::string& bytes)
{
    return {Step::Kind::Flood, bytes, {}};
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
Step reset_connection()
{
    return {Step::Kind::Reset, {}, {}};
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
            for (std::size_t at = 0; at < step.bytes.size(); at += step.piece) {
                if (!pause(step.gap) || !send(step.bytes.substr(at, step.piece))) {
                    return false;
                }
            }
            return true;
        case Step::Kind::Flood:
            if (step.bytes.empty()) {
                return true; // nothing to flood with: no endless loop of empty sends
            }
            while (send(step.bytes)) {
            }
            return false;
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
        case Step::Kind::Reset: {
            // Closing with a linger time of zero sends RST instead of FIN.
            const linger abort{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close();
            return false;
        }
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
    // False once the client has gone, or the owner stops while the client does not read.
    bool send(const std::string& bytes)
    {
        // A client that has gone must not end the owner's process: no SIGPIPE. With an owner
        // that can stop, a full send buffer is waited for beside the stop.
        const int flags = MSG_NOSIGNAL | (stop_fd_ >= 0 ? MSG_DONTWAIT : 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t done = ::send(fd_, bytes.data() + sent, bytes.size() - sent, flags);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
                if ((::poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents != 0) {
                    return false;
                }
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
    bool pause(std::chrono::microseconds gap) const
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(gap);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::nanoseconds(gap - seconds).count())};
        if (stop_fd_ < 0) {
            ::ppoll(nullptr, 0, &wait, nullptr);
            return true;
        }
        pollfd stop = {stop_fd_, POLLIN, 0};
        return ::ppoll(&stop, 1, &wait, nullptr) == 0;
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
