// The POP3 server of one scenario on 127.0.0.1: the scripted peer playing the scenario's
// conversations, the held ones from a hold step at their start. Without conversations nobody
// listens at the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pop3_peer.h"
#include "scenarios.h"

namespace screen {

class ScenarioServer {
  public:
    explicit ScenarioServer(const std::vector<Conversation>& conversations);

    std::uint16_t port() const { return port_; } // where the account points
    int connections() const { return peer_ ? peer_->connections() : 0; }
    bool wait_connections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void release(); // every held conversation goes on, now and later
    // At the scenario's end, on either desktop: the settings file is there when the scenario
    // writes it, and an account typed into the dialog is the one the first check logged in with.
    void expect_account_kept(const Scenario& s, const std::filesystem::path& settings_file) const;

  private:
    std::unique_ptr<pop3::Peer> peer_;
    int held_ = 0;
    std::uint16_t port_ = 0;
};

} // namespace screen
