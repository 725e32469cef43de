// Certificates for TLS tests, made by the test itself with the openssl command: an authority
// that only the test trusts (named in a cafile), server certificates it issues for "localhost"
// and for another name, and one for "localhost" from a second authority that nobody trusts.
#pragma once

#include <filesystem>
#include <string>

namespace probe_test {

struct CertificatePair {
    std::string cert; // PEM file
    std::string key;  // PEM file
};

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

    std::string cafile() const;         // the trusted authority's certificate
    CertificatePair localhost() const;  // issued by it for "localhost"
    CertificatePair other_name() const; // issued by it for "mail.other.example"
    CertificatePair untrusted() const;  // "localhost", from an authority nobody trusts

  private:
    bool make();
    std::filesystem::path dir_;
    bool ready_ = false;
    std::string problem_;
};

} // namespace probe_test
