// The threads started with _beginthread, as the stand-in keeps them.
#pragma once

#include <cstddef>

namespace pmcore {

// How many of them have not yet returned from their thread function.
std::size_t live_threads();
// How many were started since the process began.
std::size_t started_threads();

} // namespace pmcore
