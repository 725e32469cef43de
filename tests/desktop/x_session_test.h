// The base of a fixture whose tests share one X session: started before the suite's first
// test, stopped after its last. Every test skips when the X programs are not installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "x_session.h"

namespace desktop_test {

template <typename Base = ::testing::Test> class XSessionTest : public Base {
  protected:
    static void SetUpTestSuite()
    {
        skip_ = XSession::missing_programs();
        if (!skip_.empty()) {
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
        if (!skip_.empty()) {
            GTEST_SKIP() << "not installed: " << skip_;
        }
        ASSERT_NE(session_, nullptr) << failure_;
    }

    // Whether SetUp found the session there: a derived SetUp goes on only then.
    bool session_ready() const { return !this->IsSkipped() && !this->HasFatalFailure(); }
    Display* display() const { return session_->display(); }

  private:
    static inline std::unique_ptr<XSession> session_;
    static inline std::string skip_;
    static inline std::string failure_;
};

} // namespace desktop_test
