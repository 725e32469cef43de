/*
 * Turns a scenario's conversations into scripts for one POP3 peer and checks at the end what the
 * program left behind. The constructor builds a script per conversation and counts the held ones,
 * and release later hands that count to the peer. When nobody is to listen, no peer exists and the
 * other methods have to cope with a null pointer.
 */
#include "scenario_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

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
    // Silent ends up here, and so does a Refusing conversation behind the first one, since the
    // port is already listening by then.
    return {pop3::stay_silent()};
}

} // namespace

ScenarioServer::ScenarioServer(const std::vector<Conversation>& conversations)
{
    // Only the first conversation can make the port refuse; an empty list does the same.
    if (conversations.empty() || conversations.front().server == Server::Refusing) {
        port_ = ntohs(pop3::refusing_address().sin_port);
        return;
    }
    std::vector<pop3::Script> scripts;
    for (const Conversation& conversation : conversations) {
        pop3::Script script = script_of(conversation);
        if (conversation.held) {
            script.insert(script.begin(), pop3::hold());
            ++held_;
        }
        scripts.push_back(std::move(script));
    }
    peer_ = std::make_unique<pop3::Peer>(scripts);
    port_ = peer_->port();
}

bool ScenarioServer::wait_connections(int count, std::chrono::milliseconds limit) const
{
    // Without a peer the answer is false at once, with no waiting.
    return peer_ && peer_->wait_for_connections(count, limit);
}

void ScenarioServer::release()
{
    if (peer_) {
        peer_->release(held_);
    }
}

void ScenarioServer::expect_account_kept(const Scenario& s, const std::filesystem::path& settings_file) const
{
    EXPECT_EQ(std::filesystem::exists(settings_file), s.settings_written);
    if (s.story == Story::AccountDialog && s.settings_written) {
        // Never printed: the wire holds the password. The first connection must begin with
        // exactly the user line and then the password line of the typed account.
        const std::string login = "user " + std::string(kUser) + "\r\npass " + kPassword + "\r\n";
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // bytes after the login do not matter.
        EXPECT_TRUE(peer_ && peer_->received(0).rfind(login, 0) == 0)
            << "the first check did not log in with the typed account";
    }
}

} // namespace screen
