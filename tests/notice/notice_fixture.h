// A private session bus (dbus-daemon with a configuration of the test's own, in a temporary
// folder) and a real notification service on it: Debian's dunst on a virtual X display (Xvfb).
// Nothing of the user's own session is touched: the test's process points
// DBUS_SESSION_BUS_ADDRESS at the private bus while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace notice_test {

// The programs the daemon tests need that are not in PATH; empty when all are.
std::string missing_programs();

// A child of the test, ended (SIGTERM, then reaped) when it goes.
class Spawned {
  public:
    Spawned() = default;
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    // Starts argv with `env` added to the test's environment; `out`, when not -1, becomes the
    // child's descriptor 3. False with why.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
               std::string* why);
    void stop();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The first line written to `fd` by a child (its address, its display), read until its end.
std::string first_line(int fd);

class NoticeDesktop {
  public:
    ~NoticeDesktop() { stop(); }
    // Starts the bus (and, with `service`, Xvfb and dunst, once dunst owns the notification
    // service's name). Points DBUS_SESSION_BUS_ADDRESS at the bus. False with why.
    bool start(bool service, std::string* why);
    // dunst alone, on the running bus.
    bool start_service(std::string* why);
    void stop_service();
    void stop();
    const std::string& address() const { return address_; }
    // dunstctl's output for these words, on the private bus.
    std::string dunstctl(const std::string& words) const;
    const TempFolder& folder() const { return folder_; }

  private:
    TempFolder folder_;
    Spawned bus_;
    Spawned x_;
    Spawned dunst_;
    std::string address_;
    std::string display_;
    std::string saved_address_;
    bool had_address_ = false;
    bool pointed_ = false;
};

} // namespace notice_test
