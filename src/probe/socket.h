// The probe's socket to the server: the calls of one run, each of which ends at once
// when the run's thread is killed (DosKillThread), so that the watchdog never waits for the
// network. A killed call fails like a broken connection; the run then closes its socket and
// its status writes are refused.
//
// The rule that keeps the watchdog's kill immediate: a probe thread blocks only in calls that
// also wait for its end, that is in these (and in the name lookup's wait, which watches the
// same kill descriptor). Any other blocking call on a probe thread would hold the kill until
// it returned.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "probe/endable_wait.h"

// A new TCP socket; negative when none could be made.
int open_socket();
// Sets up the connection to `address`; 0 when it stands, negative when it failed or was killed.
int connect_to_server(int sock, const sockaddr_in& address);
// One byte into *place: 1 when stored, 0 when the server closed the connection, negative on an
// error or a kill.
int read_byte(int sock, char* place);
// Sends the bytes as they are. Whether they went out is not reported: a connection that broke
// shows in the next read.
void write_bytes(int sock, const char* bytes, std::size_t count);
// Releases the connection, and the calling thread's read-ahead on it; nothing for a negative
// handle.
void close_socket(int sock);

// Read-ahead on sock for the calling thread, for today's conversations (the old conversation
// reads one byte per call, as it always did): a plain read takes what the connection has, up to
// kReadAhead bytes in one call, and read_byte hands it out, so that a long reply costs a call
// per buffer rather than per byte. Under a channel (TLS) read_byte reads the channel, which
// holds decrypted bytes of its own. Any earlier read-ahead of the thread goes.
inline constexpr std::size_t kReadAhead = 4096;
void start_read_ahead(int sock);
// The bytes read ahead on sock that no read_byte has taken. Whatever reads the socket itself
// (a TLS handshake) would never see them: before one there must be none.
std::string read_ahead_held(int sock);

// A channel laid over the socket (TLS): once attached, read_byte and write_bytes on that socket
// go through it, on the calling thread only, until it is ended. The socket layer owns it, so
// that every conversation and the line readers above it see one channel per run.
class ByteChannel {
  public:
    virtual ~ByteChannel() = default;
    virtual int read_byte(char* place) = 0; // as read_byte above
    virtual void write_bytes(const char* bytes, std::size_t count) = 0;
    // Bytes it holds for the next read_byte without waiting on the socket.
    virtual bool pending() const { return false; }
};
// Lays `over` over sock for the calling thread, ending any channel the thread had before.
void attach_channel(int sock, std::unique_ptr<ByteChannel> over);
// Ends (destroys) the calling thread's channel over sock, if there is one.
void end_channel(int sock);

// The raw socket under a channel, with the same endable waits: the bytes that arrived (at most
// count, at least one), 0 when the server closed, negative on an error or a kill.
long read_some(int sock, void* buffer, std::size_t count);
// Sends some of the bytes: how many went out (at least one), negative on an error or a kill.
long send_some(int sock, const void* bytes, std::size_t count);

// Bounds for a connection that no watchdog ends (the push watcher's): the calling thread's
// endable waits above also fail once the monotonic clock reaches deadline_ms (0: no bound), as
// a broken connection does. A TLS session that met it is broken too.
void set_wait_deadline(std::uint64_t deadline_ms);

// How wait_readable ended.
enum class Readiness {
    ready,     // sock has bytes, or an error or hang-up for the next read to report
    timed_out, // timeout_ms passed
    woken,     // wake_fd turned readable
    ended,     // the thread was killed, or the wait itself failed
};
// Waits until sock (negative: none) is readable, wake_fd (negative: none) is readable, the
// thread is killed or timeout_ms (negative: no limit) passes. Takes nothing from either. A
// channel over sock that holds bytes already (TLS: decrypted with an earlier record) makes it
// ready at once; so do bytes read ahead.
Readiness wait_readable(int sock, int wake_fd, int timeout_ms);

// TCP keepalive on sock: the first probe after idle_s seconds of silence, then one every
// interval_s, the connection given up after `count` unanswered ones; unacknowledged data is
// given up on after the same time. So a peer that vanished (a suspended laptop's server side,
// a router that forgot the connection) is found within idle_s + interval_s * count seconds.
bool set_keepalive(int sock, int idle_s, int interval_s, int count);
