#include "instant_desktop.h"

namespace fuzzing {

void InstantDesktop::forget()
{
    to_dismiss_.clear();
    box_texts_.clear();
    beeps_.clear();
}

bool InstantDesktop::next_input(pmcore::Input& out)
{
    if (to_dismiss_.empty()) {
        return false;
    }
    out = {pmcore::Input::Kind::BoxDismissed, 0, to_dismiss_.back(), {}};
    to_dismiss_.pop_back();
    return true;
}

bool InstantDesktop::show_box(const pmcore::BoxView& box)
{
    if (!boxes_work_) {
        return false;
    }
    box_texts_.push_back(box.text);
    // The user presses OK at once: the box's own loop takes that as its first input.
    to_dismiss_.push_back(box.id);
    return true;
}

void InstantDesktop::beep(ULONG frequency, ULONG duration_ms)
{
    beeps_.push_back({frequency, duration_ms});
}

} // namespace fuzzing
