// yotra's own session-bus client alone (probe/session_bus.h), sending the notification that
// bench/notify_libdbus.c sends through libdbus-1: connect, Hello, Notify, the id; then it waits
// for its standard input to close, so that its memory can be read while it holds the connection.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe/session_bus.h"

int main()
{
    SessionBus bus;
    std::string why;
    if (!bus.connect(std::getenv("DBUS_SESSION_BUS_ADDRESS"), -1, &why)) {
        std::fprintf(stderr, "no session bus: %s\n", why.c_str());
        return 1;
    }
    BusCall notify;
    notify.destination = "org.freedesktop.Notifications";
    notify.path = "/org/freedesktop/Notifications";
    notify.interface = "org.freedesktop.Notifications";
    notify.member = "Notify";
    notify.body.str("Yotra")
        .u32(0)
        .str("mail-unread")
        .str("one mail")
        .str("bench@example.org")
        .strings({})
        .string_hints({{"category", "email.arrived"}})
        .i32(-1);
    BusMessage reply;
    std::uint32_t id = 0;
    if (!bus.call(notify, &reply, &why) || !BusReader(reply).u32(&id)) {
        std::fprintf(stderr, "no id: %s\n", why.empty() ? reply.error_name.c_str() : why.c_str());
        return 1;
    }
    std::printf("%u\n", id);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
