// A desktop for fuzzing: nothing to wait for, and every message box is either answered at once
// or cannot be shown at all (the program then beeps), so a report runs to its end without a
// second thread playing the user.
#pragma once

#include <string>
#include <vector>

#include "pmcore/driver.h"

namespace fuzzing {

struct Beep {
    ULONG frequency;
    ULONG duration_ms;
};

class InstantDesktop final : public pmcore::Driver {
  public:
    InstantDesktop() { pmcore::install_driver(this); }
    ~InstantDesktop() override { pmcore::install_driver(nullptr); }
    InstantDesktop(const InstantDesktop&) = delete;
    InstantDesktop& operator=(const InstantDesktop&) = delete;

    // false: boxes cannot be shown from now on.
    void boxes_work(bool work) { boxes_work_ = work; }
    // What the program showed and sounded since the last forget().
    const std::vector<std::string>& box_texts() const { return box_texts_; }
    const std::vector<Beep>& beeps() const { return beeps_; }
    void forget();

    void wait(std::uint64_t) override {}
    void wake() override {}
    bool next_input(pmcore::Input& out) override;
    bool show_box(const pmcore::BoxView& box) override;
    void beep(ULONG frequency, ULONG duration_ms) override;

  private:
    bool boxes_work_ = true;
    std::vector<ULONG> to_dismiss_;
    std::vector<std::string> box_texts_;
    std::vector<Beep> beeps_;
};

} // namespace fuzzing
