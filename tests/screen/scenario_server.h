// The POP3 server of one scenario on 127.0.0.1: the scripted peer playing the scenario's
// conversations behind a door that holds the connections the scenario holds. Without
// conversations nobody listens at the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "held_door.h"
#include "pop3_peer.h"
#include "scenarios.h"

namespace screen {

class ScenarioServer {
  public:
    explicit ScenarioServer(const std::vector<Conversation>& conversations);

    std::uint16_t port() const { return port_; } // where the account points
    int connections() const { return door_ ? door_->arrived() : 0; }
    bool wait_connections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void release();
    // Whether the first connection began with exactly the user line and then the password line
    // of this account.
    bool logged_in_as(const std::string& user, const std::string& password) const;

  private:
    std::unique_ptr<pop3::Peer> peer_;
    std::unique_ptr<HeldDoor> door_;
    std::uint16_t port_ = 0;
};

} // namespace screen
