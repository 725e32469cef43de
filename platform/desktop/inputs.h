// How the backend's windows hand the user's actions to the driver, which queues them for the core.
#pragma once

#include <functional>

#include "pmcore/driver.h"

namespace pmdesktop {

using InputSink = std::function<void(pmcore::Input)>;

} // namespace pmdesktop
