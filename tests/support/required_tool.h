// A test that needs a tool the suite does not build (Dovecot, openssl, tesseract, ...). On a
// developer's machine without it the test is skipped with the reason; in CI (CI=true), where
// scripts/setup.sh --tests installs every such tool, a missing one is a failure, so that a lost install
// step cannot leave the suite green.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace yotra_test {

inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

} // namespace yotra_test

// Use in a test body or SetUp: returns from it when `available` is false.
#define YOTRA_REQUIRE_TOOL(available, what)                                                                  \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (::yotra_test::in_ci()) {                                                                     \
                FAIL() << "needed in CI, not installed: " << what;                                           \
            } else {                                                                                         \
                GTEST_SKIP() << "not installed: " << what;                                                   \
            }                                                                                                \
        }                                                                                                    \
    } while (0)
