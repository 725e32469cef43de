// Addresses on 127.0.0.1 for peers and for connections that must fail or hang, and what the
// kernel's table of TCP sockets says of a loopback port: how a test sees that a connection
// hangs, or that a listener holds connections nobody has taken yet.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace pop3 {

sockaddr_in loopback_address(std::uint16_t port);

// A socket bound to 127.0.0.1 at a port the system picks, its port in *port; throws
// std::runtime_error when that fails.
int bound_loopback_socket(std::uint16_t* port);

// A listener on 127.0.0.1 at a port the system picks, with a thread of its own that accepts:
// each connection goes to `take`, on that thread, until stop(). Its stop descriptor turns
// readable at stop(), for the peer's own waits (a session that must end with the peer).
// Throws std::runtime_error, naming `who`, when it cannot listen.
class LoopbackAcceptor {
  public:
    explicit LoopbackAcceptor(const char* who);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    void start(std::function<void(int fd)> take);
    // Ends the accepting and marks stop_fd(); once returned, `take` is not called again. The
    // descriptors stay open, so that sessions may still wait on them, until close().
    void stop();
    // Closes the listener and the stop descriptor, once no session waits on them any more.
    void close();
    std::uint16_t port() const { return port_; }
    int stop_fd() const { return stop_fd_; }

  private:
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A loopback address where nobody listens: a connection attempt is refused at once.
sockaddr_in refusing_address();

// A listener on 127.0.0.1 that never accepts and whose accept queue is full, so that the
// kernel drops every further connection request: a connect to it hangs until its caller
// gives up.
class FullBacklogListener {
  public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    sockaddr_in address() const;
    // True once the kernel showed the queue full.
    bool full() const { return full_; }

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    int filler_ = -1; // the connection that fills the queue
    bool full_ = false;
};

// Whether a socket of this machine waits for the answer to its connection request to this
// loopback port (TCP state SYN_SENT): a connect that blocks.
bool connecting_to(std::uint16_t port);
// Connections waiting to be accepted by the listener at this loopback port; -1 when nothing
// listens there.
int accept_queue_length(std::uint16_t port);

} // namespace pop3
