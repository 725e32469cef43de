#include "scenario_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace screen {
namespace {

pop3::Script script_of(const Conversation& c)
{
    switch (c.server) {
    case Server::ClosesAtOnce:
        return {pop3::close_connection()};
    case Server::Greets:
        return {pop3::send_line(c.reply), pop3::stay_silent()};
    case Server::Answers:
        return {pop3::send_line("+OK POP3 server ready"),
                pop3::expect_line(),
                pop3::send_line("+OK"),
                pop3::expect_line(),
                pop3::send_line(c.reply),
                pop3::stay_silent()};
    case Server::Silent:
    case Server::Refusing:
        break;
    }
    return {pop3::stay_silent()};
}

// A loopback port where nobody listens.
std::uint16_t closed_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

} // namespace

ScenarioServer::ScenarioServer(const std::vector<Conversation>& conversations)
{
    if (conversations.empty() || conversations.front().server == Server::Refusing) {
        port_ = closed_port();
        return;
    }
    std::vector<pop3::Script> scripts;
    std::set<int> held;
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        scripts.push_back(script_of(conversations[i]));
        if (conversations[i].held) {
            held.insert(static_cast<int>(i));
        }
    }
    peer_ = std::make_unique<pop3::Peer>(scripts);
    door_ = std::make_unique<HeldDoor>(peer_->port(), held);
    port_ = door_->port();
}

bool ScenarioServer::wait_connections(int count, std::chrono::milliseconds limit) const
{
    return door_ && door_->wait_arrived(count, limit);
}

void ScenarioServer::release()
{
    if (door_) {
        door_->release();
    }
}

bool ScenarioServer::logged_in_as(const std::string& user, const std::string& password) const
{
    return peer_ && peer_->received(0).rfind("user " + user + "\r\npass " + password + "\r\n", 0) == 0;
}

} // namespace screen
