#include "account/trust_file.h"

// Filled in with the connection file's hardening.
bool read_trust_file(const std::string& path, std::string* pem, std::string* error)
{
    (void)pem;
    *error = path + ": cannot be read yet";
    return false;
}
