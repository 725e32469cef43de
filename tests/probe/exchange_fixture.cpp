/*
 * Shared checks on what a finished run leaves behind: the status line, the window's closes and
 * repaints, and the bytes sent.
 */
#include "exchange_fixture.h"

#include "core/status.h"

namespace probe_test {

void ConversationTest::expect_status(const Expected& want)
{
    const StatusCopy status = status_copy();
    EXPECT_EQ(status.string1, want.line1);
    EXPECT_EQ(status.string2, want.line2);
    EXPECT_EQ(status.bit, want.picture);
}

void ConversationTest::expect_repaint_without_close()
{
    const Arrivals seen = arrivals();
    EXPECT_EQ(seen.closes, 0);
    EXPECT_EQ(seen.paints, 1);
}

void ConversationTest::expect_clear_wire(const std::string& wire, const std::string& want)
{
    // EXPECT_EQ would print both strings on a mismatch; comparing inside EXPECT_TRUE leaves only
    // their sizes to report.
    EXPECT_TRUE(wire == want) << "the bytes on the wire differ (" << wire.size() << " sent, " << want.size()
                              << " expected)";
}

} // namespace probe_test
