// A connection to the user's session bus, spoken directly (the D-Bus wire protocol over a Unix
// socket): the address from DBUS_SESSION_BUS_ADDRESS (unix:path= or unix:abstract=; any other
// transport is no bus for us), a peer that must run as this user or as root, SASL EXTERNAL
// with our uid, Hello. Calls and their answers are bounded in time; every wait also watches a
// descriptor of the caller's that ends it at once (the program's end).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "probe/bus_message.h"

// How long a connection or an answer may take: a notification service answers in
// milliseconds; one that does not is as good as none.
inline constexpr int kBusMilliseconds = 2000;

// The Unix socket addresses DBUS_SESSION_BUS_ADDRESS names, in its order: a path, or an
// abstract name with a leading '@'. Unknown transports and malformed entries are left out.
std::vector<std::string> session_bus_sockets(const char* address);

class SessionBus {
  public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Connects to the first of `address`'s sockets that answers, authenticates and says Hello.
    // `stop`: a descriptor that, once readable, ends every wait (-1: none). False with why.
    bool connect(const char* address, int stop, std::string* reason);
    bool connected() const { return fd_ >= 0; }
    void close();
    int fd() const { return fd_; }
    const std::string& unique_name() const { return unique_name_; }

    // Sends a call and waits for its answer (a reply, or an error whose name is in
    // reply->error_name). Signals that come meanwhile are kept for take_signals. False when the
    // connection failed, the time ran out or `stop` became readable (then closed).
    bool call(BusCall call, BusMessage* reply, std::string* reason);
    // Sends a call whose answer nobody waits for.
    bool send(BusCall call, std::string* reason);
    // Reads what the socket holds now without waiting; false when the connection ended.
    bool pump(std::string* reason);
    // The signals read so far, oldest first.
    std::deque<BusMessage> take_signals();

  private:
    bool write_all(const std::string& bytes, std::string* reason);
    bool read_some(std::uint64_t deadline, std::string* reason);
    bool next_message(BusMessage* m, bool* got, std::string* reason);
    bool authenticate(std::string* reason);
    bool connect_one(const std::string& socket, std::string* reason);

    int fd_ = -1;
    int stop_ = -1;
    std::uint32_t serial_ = 0;
    std::string in_;
    std::string unique_name_;
    std::deque<BusMessage> signals_;
};
