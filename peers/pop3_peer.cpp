/*
 * Plays a script on each accepted connection while the test's thread watches and steers. The
 * acceptor's thread calls take, which starts a thread per connection; that thread runs play, whose
 * callbacks write the record. Records, the connection list and the hold counters share one mutex
 * and one condition variable, on which both the bounded waits and the held connections sleep.
 * Stopping wakes the holds, ends the acceptor, joins the connection threads and only then closes
 * the stop descriptor they poll.
 */
#include "pop3_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace pop3 {

// One accepted connection: its record, kept under the peer's lock, and the thread that plays
// its script.
struct Peer::Connection : Observer {
    Connection(Peer& peer, int fd) : peer(peer), fd(fd) {}

    void received(const char* bytes, std::size_t count) override
    {
        change([&] { record.received.append(bytes, count); });
    }
    void line(const std::string& text) override
    {
        change([&] { record.lines.push_back(text); });
    }
    void client_closed() override
    {
        change([&] { record.client_closed = true; });
    }
    void script_done() override
    {
        change([&] { record.script_done = true; });
    }
    bool hold() override { return peer.hold(); }

    // Runs f under the peer's lock and wakes the waiters after letting go of it; f must not take
    // the lock itself.
    template <typename F> void change(F&& f)
    {
        {
            std::lock_guard lock(peer.mu_);
            f();
        }
        peer.changed_.notify_all();
    }

    Peer& peer;
    int fd;
    ConnectionRecord record;
    std::thread thread;
};

Peer::Peer(Script script) : Peer(std::vector<Script>{std::move(script)}) {}

Peer::Peer(std::vector<Script> scripts) : scripts_(std::move(scripts))
{
    // take picks a script by size() - 1, which would wrap round on an empty list. An empty script
    // only reads until the client closes.
    if (scripts_.empty()) {
        scripts_.emplace_back();
    }
    acceptor_.start([this](int fd) { take(fd); });
}

Peer::~Peer()
{
    stop();
}

sockaddr_in Peer::address() const
{
    return loopback_address(acceptor_.port());
}

void Peer::stop()
{
    {
        std::lock_guard lock(mu_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    changed_.notify_all(); // ends the holds
    // Called without mu_: take needs it on the thread that is joined here, and so do the
    // connection threads below.
    acceptor_.stop();
    // No connection is added once the acceptor has ended, so the list is stable here.
    for (auto& connection : connections_) {
        connection->thread.join();
    }
    acceptor_.close();
    changed_.notify_all();
}

void Peer::take(int fd)
{
    std::lock_guard lock(mu_);
    const std::size_t index = connections_.size();
    const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
    connections_.push_back(std::make_unique<Connection>(*this, fd));
    // The list holds pointers, so this reference stays good when the list grows.
    Connection& played = *connections_.back();
    const int stop_fd = acceptor_.stop_fd();
    played.thread = std::thread([this, &played, &script, stop_fd] {
        play(played.fd, script, played, stop_fd);
        // Set once play has returned, and so after the descriptor was closed.
        played.change([&] { played.record.ended = true; });
    });
    changed_.notify_all();
}

bool Peer::hold()
{
    std::unique_lock lock(mu_);
    // Each hold draws a number and goes on once holds_released_ is above it: after release(2),
    // numbers 0 and 1 pass, even if they come later, and number 2 waits.
    const int turn = holds_come_++;
    ++holding_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return turn < holds_released_ || stopped_; });
    --holding_;
    changed_.notify_all();
    // False after a stop, even for a hold that was released; the script then closes the
    // connection.
    return !stopped_;
}

void Peer::release(int count)
{
    {
        std::lock_guard lock(mu_);
        holds_released_ += count;
    }
    changed_.notify_all();
}

int Peer::holding() const
{
    std::lock_guard lock(mu_);
    return holding_;
}

int Peer::connections() const
{
    std::lock_guard lock(mu_);
    return static_cast<int>(connections_.size());
}

ConnectionRecord Peer::record(int connection) const
{
    std::lock_guard lock(mu_);
    if (connection < 0 || static_cast<std::size_t>(connection) >= connections_.size()) {
        return {};
    }
    return connections_[static_cast<std::size_t>(connection)]->record;
}

std::string Peer::received(int connection) const
{
    return record(connection).received;
}

bool Peer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mu_);
    // The condition runs with mu_ held, so it must read the members directly; calling
    // connections() or record() in it would lock mu_ twice.
    return changed_.wait_for(lock, limit, condition);
}

bool Peer::wait_for_connections(int count, std::chrono::milliseconds limit) const
{
    return wait_until([&] { return static_cast<int>(connections_.size()) >= count; }, limit);
}

bool Peer::wait_for_lines(int connection, std::size_t count, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            // A negative number becomes a huge index and fails the bounds check; a connection not
            // accepted yet just keeps the wait going.
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.lines.size() >= count;
        },
        limit);
}

bool Peer::wait_for_client_close(int connection, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.client_closed;
        },
        limit);
}

bool Peer::wait_for_end(int connection, std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            const auto index = static_cast<std::size_t>(connection);
            return index < connections_.size() && connections_[index]->record.ended;
        },
        limit);
}

bool Peer::wait_for_holding(int count, std::chrono::milliseconds limit) const
{
    // Holds that were let go no longer count once they have woken.
    return wait_until([&] { return holding_ >= count; }, limit);
}

} // namespace pop3
