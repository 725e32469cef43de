// The session-bus client against buses of the test's own on a Unix socket in a temporary
// folder: the address it takes, the login it sends, and what it does with a bus that refuses,
// holds, lies about sizes or is run by another user. A peer that holds does so until the test
// ends the client's wait; no wait here stands for "it is blocked now".
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "notice_fixture.h"
#include "probe/session_bus.h"
#include "raw_message.h"
#include "required_tool.h"
#include "temp_folder.h"

namespace {

using notice_test::RawMessage;

TEST(SessionBusAddress, UnixSocketsAreTakenInTheirOrder)
{
    const struct {
        const char* address;
        std::vector<std::string> sockets;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
        {"unix:path=/tmp/a%20b,guid=0123", {"/tmp/a b"}},
        {"unix:abstract=/tmp/dbus-XYZ,guid=0123", {"@/tmp/dbus-XYZ"}},
        {"tcp:host=localhost,port=1;unix:path=/b", {"/b"}},
        {"unix:path=/a;unix:abstract=b", {"/a", "@b"}},
        {"tcp:host=localhost,port=1", {}},
        {"unix:tmpdir=/tmp", {}},
        {"unix:path=/a,abstract=b", {}},
        {"unix:path=/bad%2", {}},
        {"unix:path=/bad%zz", {}},
        {"unix:path=%00", {}},
        {"unix:path=", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_bus_sockets(c.address), c.sockets) << c.address;
    }
    EXPECT_TRUE(session_bus_sockets(nullptr).empty());
    const std::string long_path = "unix:path=/" + std::string(200, 'x');
    EXPECT_TRUE(session_bus_sockets(long_path.c_str()).empty()) << "longer than a socket's name holds";
}

// A bus of the test: a listener on a Unix socket whose one connection `serve` answers.
class FakeBus {
  public:
    FakeBus() : path_(folder_.file("bus"))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~FakeBus()
    {
        if (peer_.joinable()) {
            peer_.join();
        }
        if (conn_ >= 0) {
            ::close(conn_);
        }
        ::close(listener_);
    }
    std::string address() const { return "unix:path=" + path_; }

    // Runs `serve` with the accepted connection on a thread of its own.
    void serve(std::function<void(int)> serve)
    {
        peer_ = std::thread([this, serve] {
            conn_ = ::accept(listener_, nullptr, nullptr);
            serve(conn_);
        });
    }

    // Reads until `end` has come (or the client went).
    static std::string read_until(int fd, const std::string& end)
    {
        std::string got;
        char c;
        while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
            if (::read(fd, &c, 1) != 1) {
                break;
            }
            got.push_back(c);
        }
        return got;
    }
    static void write_text(int fd, const std::string& text)
    {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

  private:
    TempFolder folder_;
    std::string path_;
    int listener_ = -1;
    int conn_ = -1;
    std::thread peer_;
};

std::string hex_uid()
{
    std::string hex;
    for (const char c : std::to_string(::getuid())) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        hex += b;
    }
    return hex;
}

// What a bus says to Hello (the client's first call, serial 1).
std::string hello_reply(const std::string& name)
{
    RawMessage m(BusType::reply);
    m.u32_field(5, 1).text_field(8, 'g', "s");
    BusBody body;
    body.str(name);
    return m.with_body(body.bytes());
}

TEST(SessionBus, LogsInWithItsUidAndSaysHello)
{
    FakeBus bus;
    std::string login;
    std::string hello;
    bus.serve([&](int fd) {
        login = FakeBus::read_until(fd, "\r\n");
        FakeBus::write_text(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
        FakeBus::read_until(fd, "BEGIN\r\n");
        hello = FakeBus::read_until(fd, "Hello");
        FakeBus::read_until(fd, std::string(1, '\0')); // the member's end; no body follows
        FakeBus::write_text(fd, hello_reply(":1.42"));
    });
    SessionBus client;
    std::string why;
    ASSERT_TRUE(client.connect(bus.address().c_str(), -1, &why)) << why;
    EXPECT_EQ(client.unique_name(), ":1.42");
    EXPECT_EQ(login, std::string(1, '\0') + "AUTH EXTERNAL " + hex_uid() + "\r\n");
    EXPECT_NE(hello.find("org.freedesktop.DBus"), std::string::npos);
}

struct Refusal {
    const char* name;
    std::function<void(int)> serve;
    const char* reason;
};

// Each bus answers wrongly at one step; the connection fails with its reason, at once.
TEST(SessionBus, ABusThatAnswersWronglyIsNoBus)
{
    const auto logged_in = [](int fd) {
        FakeBus::read_until(fd, "\r\n");
        FakeBus::write_text(fd, "OK 0123\r\n");
        FakeBus::read_until(fd, "Hello");
    };
    const Refusal refusals[] = {
        {"login refused",
         [](int fd) {
             FakeBus::read_until(fd, "\r\n");
             FakeBus::write_text(fd, "REJECTED EXTERNAL\r\n");
         },
         "refused our login"},
        {"an endless login line",
         [](int fd) {
             FakeBus::read_until(fd, "\r\n");
             FakeBus::write_text(fd, std::string(600, 'O'));
         },
         "no SASL line"},
        {"closed at once", [](int fd) { ::shutdown(fd, SHUT_RDWR); }, "closed the connection"},
        {"no D-Bus message",
         [&](int fd) {
             logged_in(fd);
             FakeBus::write_text(fd, std::string(16, 'x'));
         },
         "no D-Bus message"},
        {"a message beyond the size limit, said in its first 16 bytes",
         [&](int fd) {
             logged_in(fd);
             std::string header = hello_reply(":1.1").substr(0, 16);
             header.replace(4, 4, RawMessage(BusType::reply).word(1u << 20));
             FakeBus::write_text(fd, header);
         },
         "no D-Bus message"},
        {"an error for Hello",
         [&](int fd) {
             logged_in(fd);
             RawMessage m(BusType::error);
             m.text_field(4, 's', "org.freedesktop.DBus.Error.AccessDenied").u32_field(5, 1);
             FakeBus::write_text(fd, m.with_body(""));
         },
         "refused Hello"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        FakeBus bus;
        bus.serve(r.serve);
        SessionBus client;
        std::string why;
        EXPECT_FALSE(client.connect(bus.address().c_str(), -1, &why));
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        EXPECT_FALSE(client.connected());
    }
}

TEST(SessionBus, NobodyListeningIsNoBus)
{
    TempFolder folder;
    SessionBus client;
    std::string why;
    const std::string address = "unix:path=" + folder.file("none");
    EXPECT_FALSE(client.connect(address.c_str(), -1, &why));
    EXPECT_NE(why.find("cannot connect"), std::string::npos) << why;
    EXPECT_FALSE(client.connect(nullptr, -1, &why));
    EXPECT_EQ(why, "DBUS_SESSION_BUS_ADDRESS is not set");
}

// A bus that sends message after message but never the answer: the call is left at its
// deadline all the same, as with a bus that says nothing.
TEST(SessionBus, ABusThatFloodsButNeverAnswersIsLeft)
{
    FakeBus bus;
    bus.serve([](int fd) {
        FakeBus::read_until(fd, "\r\n");
        FakeBus::write_text(fd, "OK 0123\r\n");
        FakeBus::read_until(fd, "Hello");
        RawMessage m(BusType::signal);
        m.text_field(1, 'o', "/org/example").text_field(2, 's', "org.example").text_field(3, 's', "Tick");
        // Many to a write, so that the client never finds the socket empty.
        std::string signals;
        for (int i = 0; i < 500; ++i) {
            signals += m.with_body("");
        }
        while (::send(fd, signals.data(), signals.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    SessionBus client;
    std::string why;
    EXPECT_FALSE(client.connect(bus.address().c_str(), -1, &why));
    EXPECT_NE(why.find("gave no answer"), std::string::npos) << why;
    EXPECT_FALSE(client.connected());
}

// A bus that takes the login and then holds: the program's end cuts the wait short.
TEST(SessionBus, AHoldingBusIsLeftAtTheProgramsEnd)
{
    FakeBus bus;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    const int login_read = ::eventfd(0, EFD_CLOEXEC);
    bus.serve([&](int fd) {
        FakeBus::read_until(fd, "\r\n");
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(login_read, &one, sizeof one), 8);
        // Holds: answers nothing until the client goes.
        char c;
        while (::read(fd, &c, 1) == 1) {
        }
    });
    std::string why;
    bool connected = true;
    std::thread client_thread([&] {
        SessionBus client;
        connected = client.connect(bus.address().c_str(), stop, &why);
    });
    std::uint64_t got = 0;
    ASSERT_EQ(::read(login_read, &got, sizeof got), 8);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), 8);
    client_thread.join();
    EXPECT_FALSE(connected);
    EXPECT_EQ(why, "ended");
    ::close(stop);
    ::close(login_read);
}

// A real dbus-daemon on an abstract socket: the login and Hello pass, and a call to a name that
// nobody owns comes back as the bus's error.
TEST(SessionBus, ARealBusOnAnAbstractSocketAnswers)
{
    YOTRA_REQUIRE_TOOL(notice_test::missing_programs().empty(), notice_test::missing_programs());
    TempFolder folder;
    const std::string config = folder.file("bus.conf");
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:abstract="
        << folder.file("bus")
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    notice_test::Spawned daemon;
    std::string why;
    const bool started = daemon.start(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"}, {}, out[1], &why);
    ::close(out[1]);
    const std::string address = started ? notice_test::first_line(out[0]) : "";
    ::close(out[0]);
    ASSERT_EQ(address.rfind("unix:abstract=", 0), 0u) << why << address;

    SessionBus client;
    ASSERT_TRUE(client.connect(address.c_str(), -1, &why)) << why;
    EXPECT_EQ(client.unique_name().rfind(":1.", 0), 0u) << client.unique_name();
    BusCall call;
    call.destination = "org.freedesktop.Notifications";
    call.path = "/org/freedesktop/Notifications";
    call.interface = "org.freedesktop.Notifications";
    call.member = "GetServerInformation";
    BusMessage reply;
    ASSERT_TRUE(client.call(call, &reply, &why)) << why;
    EXPECT_EQ(reply.type, BusType::error);
    EXPECT_EQ(reply.error_name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

// A listener run by another user could read what the notification says and answer for the bus.
TEST(SessionBus, ABusOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to listen as another user";
    }
    TempFolder folder;
    const std::string path = folder.file("bus");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0 || ::listen(s, 1) != 0) {
            ::_exit(1);
        }
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
        const int c = ::accept(s, nullptr, nullptr);
        char b;
        while (::read(c, &b, 1) == 1) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    SessionBus client;
    std::string why;
    const std::string address = "unix:path=" + path;
    EXPECT_FALSE(client.connect(address.c_str(), -1, &why));
    EXPECT_NE(why.find("is served by user 65534, not by you"), std::string::npos) << why;
    client.close();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
