// Replacing a small file whole or not at all: the account's files are built in a temporary file
// of the same folder and moved over the old one only once they are on disk, so that a crash or
// a full disk leaves either the old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Replaces path with the bytes, with the mode given whatever the umask. False when it could not
// (errno tells why); an existing file is then left as it was.
bool replace_file(const std::string& path, const void* bytes, std::size_t size, mode_t mode);
