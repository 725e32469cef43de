// Whether the process maps a file whose path holds `name` now: how a test sees that the TLS
// module (and GnuTLS with it) is loaded or gone.
#pragma once

#include <string>

namespace probe_test {

bool mapped(const std::string& name);

} // namespace probe_test
