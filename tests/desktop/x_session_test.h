// The base of a fixture whose tests share one X session: started before the suite's first
// test, stopped after its last. Every test needs the X programs (skipped without them, failed in CI).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "required_tool.h"
#include "x_session.h"

namespace desktop_test {

template <typename Base = ::testing::Test> class XSessionTest : public Base {
  protected:
    static void SetUpTestSuite()
    {
        missing_ = XSession::missing_programs();
        if (!missing_.empty()) {
            return;
        }
        session_ = std::make_unique<XSession>();
        if (!session_->start(failure_)) {
            session_.reset();
        }
    }
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override
    {
        YOTRA_REQUIRE_TOOL(missing_.empty(), missing_);
        ASSERT_NE(session_, nullptr) << failure_;
    }

    // Whether SetUp found the session there: a derived SetUp goes on only then.
    bool session_ready() const { return !this->IsSkipped() && !this->HasFatalFailure(); }
    Display* display() const { return session_->display(); }

  private:
    static inline std::unique_ptr<XSession> session_;
    static inline std::string missing_;
    static inline std::string failure_;
};

} // namespace desktop_test
