// A window thread for the account tests: makes its anchor block and queue, runs the body with
// the anchor block and takes both down again, while the test thread plays the user on the headless desktop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "headless/headless.h"
#include "pm/pm.h"

namespace account_test {

using namespace std::chrono_literals;

class WindowThread {
  public:
    explicit WindowThread(headless::Desktop& desktop) : desktop_(desktop) {}
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // A test that failed half way may leave a dialog or boxes open: answer them until the body
    // has ended, so the thread can be joined.
    ~WindowThread()
    {
        if (!thread_.joinable()) {
            return;
        }
        for (int i = 0; i < 100 && done_.wait_for(50ms) != std::future_status::ready; ++i) {
            desktop_.press_ok();
            desktop_.close_dialog();
            desktop_.wake();
        }
        thread_.join();
    }

    void start(std::function<void(HAB)> body)
    {
        done_ = finished_.get_future();
        thread_ = std::thread([this, body = std::move(body)] {
            const HAB anchor = WinInitialize(0);
            const HMQ queue = WinCreateMsgQueue(anchor, 0);
            body(anchor);
            WinDestroyMsgQueue(queue);
            WinTerminate(anchor);
            finished_.set_value();
        });
    }

    // True once the body has ended (waits at most `limit` in real time).
    bool wait_done(std::chrono::milliseconds limit = 10s)
    {
        if (done_.wait_for(limit) != std::future_status::ready) {
            return false;
        }
        thread_.join();
        return true;
    }

  private:
    headless::Desktop& desktop_;
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

} // namespace account_test
