/*
 * Talks to a D-Bus message bus over one nonblocking Unix socket: connect turns an address into
 * socket names and tries them in order until one accepts the login and answers Hello. Received
 * bytes gather in in_, from which next_message cuts whole messages; call and pump both draw on it,
 * and both queue signals in signals_ until take_signals hands them out. Calls and sends need a
 * successful connect first. When a call, send or pump fails, the connection is closed and both
 * buffers are emptied, so the caller has to connect again.
 */
#include "probe/session_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace {

// The bus's own answers (the SASL lines) are short; a longer line is no bus.
constexpr std::size_t kSaslLineLimit = 512;
// Signals kept between two looks: the desktop notice asks for two kinds, of its own id only.
constexpr std::size_t kSignalsKept = 64;

// Steady time, so that a change of the system's clock neither shortens nor stretches a deadline.
std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// -1 stands for anything that is no hex digit, so that unescape can test both digits before it
// combines them.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A value of a D-Bus address, with its %XX escapes undone; false when one is broken.
bool unescape(const std::string& value, std::string* out)
{
    out->clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out->push_back(value[i]);
            continue;
        }
        // Both digits must lie inside the value: in "%2" i + 2 equals the size and the escape is
        // broken, while "%2F" has size 3 and passes.
        if (i + 2 >= value.size()) {
            return false;
        }
        const int high = hex_digit(value[i + 1]);
        const int low = hex_digit(value[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "%2F" gives 2 * 16 + 15 = 47, a slash. The two characters skipped next and the loop's
        // own step pass the whole escape.
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

BusCall bus_call(const char* member)
{
    BusCall c;
    c.destination = "org.freedesktop.DBus";
    c.path = "/org/freedesktop/DBus";
    c.interface = "org.freedesktop.DBus";
    c.member = member;
    return c;
}

} // namespace

// "unix:path=/run/user/1000/bus;unix:abstract=/tmp/x" gives "/run/user/1000/bus" and "@/tmp/x", in
// the order connect tries them. Other transports and malformed entries are skipped alone, so that
// one bad entry does not spoil the rest; a null address gives an empty list.
std::vector<std::string> session_bus_sockets(const char* address)
{
    std::vector<std::string> sockets;
    if (address == nullptr) {
        return sockets;
    }
    const std::string all = address;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string entry = all.substr(start, end - start);
        start = end + 1;
        if (entry.rfind("unix:", 0) != 0) {
            continue;
        }
        std::string path;
        std::string abstract;
        bool broken = false;
        // Starts behind the five characters of "unix:".
        std::size_t at = 5;
        while (at <= entry.size() && !broken) {
            std::size_t comma = entry.find(',', at);
            if (comma == std::string::npos) {
                comma = entry.size();
            }
            const std::string pair = entry.substr(at, comma - at);
            at = comma + 1;
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                // An empty pair, such as a trailing comma leaves, is tolerated; text without '='
                // spoils the whole entry.
                broken = !pair.empty();
                continue;
            }
            // Decoded before the key is looked at, so a broken escape rejects the entry even under
            // a key that is otherwise ignored. A zero byte is refused because it would end a path
            // early.
            std::string value;
            if (!unescape(pair.substr(equals + 1), &value) || value.empty() ||
                value.find('\0') != std::string::npos) {
                broken = true;
                continue;
            }
            const std::string key = pair.substr(0, equals);
            if (key == "path") {
                path = value;
            } else if (key == "abstract") {
                abstract = value;
            }
        }
        // A socket name must fit sockaddr_un's path.
        if (broken || (path.empty() == abstract.empty())) {
            continue;
        }
        // Exactly one of the two is set here. The "@" holds the place of the zero byte that
        // connect_one writes there, so the length stays right.
        const std::string name = path.empty() ? "@" + abstract : path;
        // The >= leaves room for the zero byte that ends a path: with Linux's 108 bytes, the
        // longest name kept has 107.
        if (name.size() >= sizeof(sockaddr_un::sun_path)) {
            continue;
        }
        sockets.push_back(name);
    }
    return sockets;
}

SessionBus::~SessionBus()
{
    close();
}

// Can be called repeatedly, since fd_ becomes -1. Signals not yet taken are lost; stop_ and
// serial_ stay, so serials go on counting after a reconnect.
void SessionBus::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    in_.clear();
    unique_name_.clear();
    signals_.clear();
}

// The stop descriptor is watched but not closed here, so it must stay open while the connection is
// in use; a negative one means there is none. After a failure, reason speaks of the last socket
// tried.
bool SessionBus::connect(const char* address, int stop, std::string* reason)
{
    close();
    stop_ = stop;
    const std::vector<std::string> sockets = session_bus_sockets(address);
    if (sockets.empty()) {
        *reason = address == nullptr ? "DBUS_SESSION_BUS_ADDRESS is not set"
                                     : "DBUS_SESSION_BUS_ADDRESS names no Unix socket";
        return false;
    }
    for (const std::string& socket : sockets) {
        if (connect_one(socket, reason)) {
            return true;
        }
        // The failed candidate may leave an open descriptor and unread bytes; both must go before
        // the next one sets fd_.
        close();
    }
    return false;
}

// Relies on session_bus_sockets for a name that is not empty and fits sun_path, since the copy
// checks nothing. On failure fd_ may stay open for connect to close.
bool SessionBus::connect_one(const std::string& socket, std::string* reason)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = offsetof(sockaddr_un, sun_path) + static_cast<socklen_t>(socket.size());
    std::memcpy(address.sun_path, socket.data(), socket.size());
    if (socket[0] == '@') {
        address.sun_path[0] = '\0'; // an abstract name: no zero byte at its end
    } else {
        length += 1;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *reason = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // A Unix socket connects at once or not at all (a full backlog says EAGAIN).
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        *reason = "cannot connect to " + socket + ": " + std::strerror(errno);
        return false;
    }
    // Whoever listens there would learn what the notification says and could answer for the
    // bus: only our own user's bus, or the system's, is taken.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        *reason = "cannot tell who listens at " + socket;
        return false;
    }
    if (peer.uid != ::getuid() && peer.uid != 0) {
        *reason = socket + " is served by user " + std::to_string(peer.uid) + ", not by you";
        return false;
    }
    if (!authenticate(reason)) {
        return false;
    }
    BusMessage reply;
    // The bus expects Hello before any other call and answers with the connection's unique name.
    // An error reply also makes call return true, hence the test of the type below.
    if (!call(bus_call("Hello"), &reply, reason)) {
        return false;
    }
    BusReader r(reply);
    if (reply.type != BusType::reply || !r.str(&unique_name_)) {
        *reason = "the bus refused Hello";
        return false;
    }
    return true;
}

// EXTERNAL takes the user id as the hex of its decimal digits: 1000 is sent as "31303030".
bool SessionBus::authenticate(std::string* reason)
{
    const std::string uid = std::to_string(::getuid());
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char c : uid) {
        hex.push_back(kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xf]);
    }
    // The protocol wants one zero byte before the first command; it is built apart because a
    // literal starting with it would convert to an empty string.
    if (!write_all(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n", reason)) {
        return false;
    }
    const std::uint64_t deadline = now_ms() + kBusMilliseconds;
    std::size_t line_end;
    while ((line_end = in_.find("\r\n")) == std::string::npos) {
        if (in_.size() > kSaslLineLimit) {
            *reason = "the bus answered no SASL line";
            return false;
        }
        if (!read_some(deadline, reason)) {
            return false;
        }
    }
    const std::string line = in_.substr(0, line_end);
    // Removes the answer alone; bytes behind it stay for next_message.
    in_.erase(0, line_end + 2);
    if (line.rfind("OK ", 0) != 0) {
        *reason = "the bus refused our login (EXTERNAL)";
        return false;
    }
    return write_all("BEGIN\r\n", reason);
}

// One deadline covers the whole text, not each send. The stop descriptor is looked at only when
// the socket takes nothing. A failure may leave part of a message sent, which is why call and send
// then close.
bool SessionBus::write_all(const std::string& bytes, std::string* reason)
{
    const std::uint64_t deadline = now_ms() + kBusMilliseconds;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a bus that has gone gives EPIPE here instead of a SIGPIPE, which by
        // default ends the program.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *reason = std::string("cannot write to the bus: ") + std::strerror(errno);
            return false;
        }
        const std::uint64_t now = now_ms();
        if (now >= deadline) {
            *reason = "the bus took nothing for " + std::to_string(kBusMilliseconds) + " ms";
            return false;
        }
        // now is below the deadline here, so the timeout is positive; a negative one would make
        // poll wait without end.
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_, POLLIN, 0}};
        const int ready = ::poll(fds, stop_ >= 0 ? 2 : 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR) {
            *reason = std::string("cannot wait for the bus: ") + std::strerror(errno);
            return false;
        }
        if (stop_ >= 0 && fds[1].revents != 0) {
            *reason = "ended";
            return false;
        }
    }
    return true;
}

// Appends one chunk, which may hold part of a message or several. With a deadline of 0 it does not
// wait, and true may then mean that nothing came.
bool SessionBus::read_some(std::uint64_t deadline, std::string* reason)
{
    for (;;) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            *reason = "the bus closed the connection";
            return false;
        }
        if (errno != EAGAIN && errno != EINTR) {
            *reason = std::string("cannot read from the bus: ") + std::strerror(errno);
            return false;
        }
        if (deadline == 0) {
            return true; // pump: nothing more now
        }
        const std::uint64_t now = now_ms();
        if (now >= deadline) {
            *reason = "the bus gave no answer within " + std::to_string(kBusMilliseconds) + " ms";
            return false;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        const int ready = ::poll(fds, stop_ >= 0 ? 2 : 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR) {
            *reason = std::string("cannot wait for the bus: ") + std::strerror(errno);
            return false;
        }
        if (stop_ >= 0 && fds[1].revents != 0) {
            *reason = "ended";
            return false;
        }
    }
}

// True with got unset means that more bytes are needed; false means that the stream can no longer
// be followed.
bool SessionBus::next_message(BusMessage* m, bool* got, std::string* reason)
{
    *got = false;
    for (;;) {
        const std::optional<std::size_t> size = bus_message_size(in_);
        if (!size || in_.size() < *size) {
            return true;
        }
        // Must be caught before the erase below, which would remove nothing and leave the loop on
        // the same bytes forever.
        if (*size == 0) {
            *reason = "the bus sent something that is no D-Bus message";
            return false;
        }
        std::string why;
        // The view points into in_, so the bytes may be erased only after parsing.
        const bool parsed = parse_bus_message(std::string_view(in_).substr(0, *size), m, &why);
        in_.erase(0, *size);
        // A message that breaks the rules is dropped alone: its length was sound.
        if (parsed) {
            *got = true;
            return true;
        }
    }
}

// True means that an answer came, even an error one; the caller has to check reply's type.
// Messages behind the answer stay in in_ until the next call or pump.
bool SessionBus::call(BusCall c, BusMessage* reply, std::string* reason)
{
    if (fd_ < 0) {
        *reason = "not connected";
        return false;
    }
    const std::uint32_t serial = ++serial_;
    if (!write_all(marshal_call(c, serial), reason)) {
        close();
        return false;
    }
    const std::uint64_t deadline = now_ms() + kBusMilliseconds;
    for (;;) {
        // A bus that keeps sending other messages gives no more time than a silent one.
        if (now_ms() >= deadline) {
            *reason = "the bus gave no answer within " + std::to_string(kBusMilliseconds) + " ms";
            close();
            return false;
        }
        BusMessage m;
        bool got = false;
        if (!next_message(&m, &got, reason)) {
            close();
            return false;
        }
        if (got) {
            // With serial 7, an answer to 7 is returned, a late answer to 6 is dropped, and a
            // signal is queued.
            if ((m.type == BusType::reply || m.type == BusType::error) && m.reply_serial == serial) {
                *reply = std::move(m);
                return true;
            }
            if (m.type == BusType::signal) {
                // When full, the oldest signal makes way for the newest.
                if (signals_.size() == kSignalsKept) {
                    signals_.pop_front();
                }
                signals_.push_back(std::move(m));
            }
            continue;
        }
        if (!read_some(deadline, reason)) {
            close();
            return false;
        }
    }
}

bool SessionBus::send(BusCall c, std::string* reason)
{
    if (fd_ < 0) {
        *reason = "not connected";
        return false;
    }
    // Tells the bus that no answer is wanted; one that came anyway would be dropped by pump or
    // call.
    c.no_reply = true;
    if (!write_all(marshal_call(c, ++serial_), reason)) {
        close();
        return false;
    }
    return true;
}

// Does a single read without waiting, then handles every complete message in in_, including those
// an earlier call left there. Anything but a signal is dropped.
bool SessionBus::pump(std::string* reason)
{
    if (fd_ < 0) {
        *reason = "not connected";
        return false;
    }
    if (!read_some(0, reason)) {
        close();
        return false;
    }
    for (;;) {
        BusMessage m;
        bool got = false;
        if (!next_message(&m, &got, reason)) {
            close();
            return false;
        }
        if (!got) {
            return true;
        }
        if (m.type == BusType::signal) {
            if (signals_.size() == kSignalsKept) {
                signals_.pop_front();
            }
            signals_.push_back(std::move(m));
        }
    }
}

// The swap leaves the queue empty, so each signal is handed out once. Signals that arrived during
// a call are here too, without a pump.
std::deque<BusMessage> SessionBus::take_signals()
{
    std::deque<BusMessage> out;
    out.swap(signals_);
    return out;
}
