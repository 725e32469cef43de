// A table of conversations against the scripted peer, each case run quiet and verbose: what
// every case must leave, whatever the protocol.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "pop3_peer.h"
#include "probe_fixture.h"

namespace probe_test {

using pop3::close_connection;
using pop3::expect_line;
using pop3::send_bytes;
using pop3::send_line;

// The status line a case must leave.
struct Expected {
    std::string line1;
    std::string line2;
    int picture;
};

class ConversationTest : public ProbeTest {
  protected:
    // The run left `want` on the status line.
    static void expect_status(const Expected& want);
    // What the run asked of the window: no close, whatever the server said, and one repaint.
    void expect_repaint_without_close();
    // The bytes of a conversation in the clear, compared without printing them: they hold the
    // password.
    static void expect_clear_wire(const std::string& wire, const std::string& want);
};

// Param: the case, and whether the run is verbose.
template <class Case>
class ExchangeTest : public ConversationTest, public ::testing::WithParamInterface<std::tuple<Case, bool>> {
  public:
    // The test's name: the case's, then _verbose or _quiet.
    static std::string name(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info)
    {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_verbose" : "_quiet");
    }
};

} // namespace probe_test
