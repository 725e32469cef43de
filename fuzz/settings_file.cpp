// The settings file reader on any bytes of any length, then the writer on what was read.
//
// Input: the whole file. The reader must give the model's address and texts (user name from the
// even bytes after the address, password from the odd ones) without storing past its buffers;
// what it read must be storable, written whole (18 bytes plus a pair per character of the
// longer text), and read back the same.
#include "account/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "check.h"

namespace {

// The stored characters of one text, taken from every second byte after the address.
std::string model_text(const std::uint8_t* data, std::size_t size, std::size_t first)
{
    std::string stored(kTextSize, '\0');
    std::size_t at = 0;
    for (std::size_t i = first; i < size; i += 2) {
        const std::uint8_t byte = data[i];
        if (at == kTextSize - 1) {
            break; // the buffer is full: the rest of this text is dropped
        }
        if (byte == 0xFF) {
            stored[at] = '\0'; // an end marker; a later byte goes on from here
        } else {
            stored[at++] = static_cast<char>(byte == 0 ? 0 : byte ^ kScrambleMask);
        }
    }
    return stored;
}

struct Folder {
    std::filesystem::path path;
    Folder()
    {
        // Memory-backed, so that the writer's syncs cost nothing.
        char name[] = "/dev/shm/yotra-fuzz-settings-XXXXXX";
        FUZZ_CHECK(::mkdtemp(name) != nullptr, "no folder for the file");
        path = name;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    static const std::string file = (folder.path / kSettingsFile).string();
    static const std::string copy = (folder.path / "copy.ini").string();

    std::FILE* out = std::fopen(file.c_str(), "wb");
    FUZZ_CHECK(out != nullptr, "cannot write the input");
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    sockaddr_in server;
    char user[kTextSize];
    char pass[kTextSize];
    std::memset(&server, 0xA5, sizeof server);
    std::memset(user, 0xA5, sizeof user);
    std::memset(pass, 0xA5, sizeof pass);
    FUZZ_CHECK(read_settings_file(file.c_str(), server, user, pass), "an existing file was not read");

    std::uint8_t address[16] = {};
    std::memcpy(address, data, std::min<std::size_t>(size, sizeof address));
    FUZZ_CHECK(std::memcmp(&server, address, sizeof address) == 0,
               "the address is not the file's first 16 bytes");
    FUZZ_CHECK(std::string(user, kTextSize) == model_text(data, size, 16),
               "user name differs from the model");
    FUZZ_CHECK(std::string(pass, kTextSize) == model_text(data, size, 17), "password differs from the model");

    // What was read goes back into a file whole and reads back the same.
    FUZZ_CHECK(settings_text_storable(user) && settings_text_storable(pass),
               "a text that was read is not storable");
    FUZZ_CHECK(write_settings_file(copy.c_str(), server, user, pass) == SettingsWrite::written,
               "write failed");
    struct stat st {};
    FUZZ_CHECK(::stat(copy.c_str(), &st) == 0, "the written file is missing");
    const std::size_t longer = std::max(std::strlen(user), std::strlen(pass));
    FUZZ_CHECK(static_cast<std::size_t>(st.st_size) == 18 + 2 * longer, "written file of %lld bytes",
               static_cast<long long>(st.st_size));
    sockaddr_in server_again;
    char user_again[kTextSize];
    char pass_again[kTextSize];
    FUZZ_CHECK(read_settings_file(copy.c_str(), server_again, user_again, pass_again), "copy not read");
    // The eight bytes of sin_zero are written as zeros whatever the damaged file held.
    std::memset(server.sin_zero, 0, sizeof server.sin_zero);
    FUZZ_CHECK(std::memcmp(&server, &server_again, sizeof server) == 0, "the address did not come back");
    FUZZ_CHECK(std::strcmp(user, user_again) == 0, "the user name did not come back");
    FUZZ_CHECK(std::strcmp(pass, pass_again) == 0, "the password did not come back");
    // Nothing of the writer's is left beside the two files.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        ++entries;
    }
    FUZZ_CHECK(entries == 2, "%d files in the folder", entries);
    return 0;
}
