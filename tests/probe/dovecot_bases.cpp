/*
 * Prepares Dovecot tests in stages, each stopping once an earlier one skipped or failed, and runs
 * a check on a thread that can be killed if it hangs.
 */
#include "dovecot_bases.h"

#include "core/globals.h"
#include "core/status.h"
#include "nolp.h"
#include "pm/dos.h"
#include "required_tool.h"

namespace probe_test {

void StartedDovecotTest::SetUp()
{
    DovecotProbeTest::SetUp();
    // A skip or fatal failure in the base returns only from the base's SetUp, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    ready();
}

void CertifiedDovecotTest::SetUp()
{
    YOTRA_REQUIRE_TOOL(TestAuthority::available(), "the openssl command (Debian package openssl)");
    DovecotProbeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    authority_ = std::make_unique<TestAuthority>();
    ASSERT_TRUE(authority_->ready()) << authority_->problem();
}

bool CertifiedDovecotTest::run_on_the_probes_stack()
{
    const auto run = start_killable();
    if (eventually([&] { return run->returned.load(); }, 20s)) {
        return true;
    }
    // The killed thread gets 5 s more to be marked as returned, but the run counts as failed
    // either way.
    DosKillThread(run->tid);
    eventually([&] { return run->returned.load(); }, 5s);
    return false;
}

void CertifiedDovecotTest::expect_status(const char* line1, const char* line2, int picture)
{
    const StatusCopy status = status_copy();
    EXPECT_STREQ(status.string1, line1);
    EXPECT_STREQ(status.string2, line2);
    EXPECT_EQ(status.bit, picture);
    EXPECT_EQ(nolp_on, 0);
    EXPECT_EQ(arrivals().paints, 1);
}

} // namespace probe_test
