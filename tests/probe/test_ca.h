// Certificates for TLS tests, made by the test itself with the openssl command: an authority
// that only the test trusts (named in a cafile), the server certificates it issues, one for
// each fault a certificate can have, and one from a second authority that nobody trusts.
#pragma once

#include <filesystem>
#include <string>

namespace probe_test {

struct CertificatePair {
    std::string cert; // PEM file
    std::string key;  // PEM file
};

// Issued by the trusted authority for "localhost" unless said otherwise.
enum class Leaf {
    localhost,
    other_name,    // for "mail.other.example"
    untrusted,     // by the authority nobody trusts
    expired,       // valid from kExpiredFrom to kExpiredOn
    not_yet_valid, // valid from kValidFrom
    signing_only,  // key usage: signing certificates, not a TLS handshake
    client_only,   // extended key usage: a TLS client, not a server
    address,       // for the address 127.0.0.1 (an IP entry), no name
};

inline constexpr const char* kExpiredOn = "2020-01-31";
inline constexpr const char* kValidFrom = "2099-01-01";

class TestAuthority {
  public:
    // True when the openssl command is there to make them.
    static bool available();

    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

    std::string cafile() const; // the trusted authority's certificate
    CertificatePair pair(Leaf leaf) const;

  private:
    bool make();
    std::filesystem::path dir_;
    bool ready_ = false;
    std::string problem_;
};

} // namespace probe_test
