// The connection file's cafile: one more file of trusted authorities (PEM), read whole into
// memory at each check and when it is stored. Only a regular file of a sane size is read, and
// it is opened without blocking, so that a FIFO, a device or a huge file gives a clear reason
// at once instead of holding a check beyond its watchdog. It decides which server receives the
// password, so a file that another user could have written, or that lies in a folder they could
// change, is refused (see owner_check.h).
#pragma once

#include <cstddef>
#include <string>

// A bundle of every authority a system trusts is about 200 kB; nothing a user names is near this.
inline constexpr std::size_t kMaxTrustFile = 1024 * 1024;

// The file's bytes in *pem; false with the reason in plain words in *error (naming the file).
bool read_trust_file(const std::string& path, std::string* pem, std::string* error);
