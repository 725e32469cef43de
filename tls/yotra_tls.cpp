// yotra-tls.so: TLS for the probe on the system's GnuTLS, loaded by the program for a check that
// asks for TLS and unloaded after it. Verification is always on; there is no setting that turns
// it off. Reads and writes go through the program's endable socket calls, never on the socket
// itself, so that a killed check ends here as at once as anywhere else. It uses the C library
// only (no C++ runtime of its own), so loading it maps GnuTLS and nothing else.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gnutls/x509.h>
#include <new>

#include "probe/tls_module_api.h"

namespace {

YotraTlsIo io{};

// The versions this module speaks, on top of the library's default priorities: those follow the
// system's policy and the library's security updates; only versions older than 1.2 are left out.
constexpr const char* kVersions = "-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// A reason for the program: at most `size` - 1 characters.
struct Reason {
    char* text;
    std::size_t size;
    __attribute__((format(printf, 2, 3))) void say(const char* format, ...)
    {
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(text, size, format, args);
        va_end(args);
    }
    // Adds one more part, after "; " when something is there already.
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        std::size_t at = strnlen(text, size);
        if (at > 0 && at + 2 < size) {
            text[at++] = ';';
            text[at++] = ' ';
            text[at] = '\0';
        }
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(text + at, size - at, format, args);
        va_end(args);
    }
};

// "2026-12-15" for a certificate's time.
void day_of(std::time_t when, char (&day)[16])
{
    std::tm parts{};
    if (when == static_cast<std::time_t>(-1) || ::gmtime_r(&when, &parts) == nullptr ||
        std::strftime(day, sizeof day, "%Y-%m-%d", &parts) == 0) {
        std::snprintf(day, sizeof day, "an unknown day");
    }
}

class Session {
  public:
    explicit Session(int sock) : sock_(sock) {}
    ~Session()
    {
        // gnutls_deinit frees the record buffers and wipes the keys. What was sent (the
        // password) is encrypted without a plain copy staying behind, in TLS 1.2 and 1.3: the
        // Dovecot tests search the whole process for it after the session.
        if (tls_ != nullptr) {
            gnutls_deinit(tls_);
        }
        if (trust_ != nullptr) {
            gnutls_certificate_free_credentials(trust_);
        }
        explicit_bzero(first_, sizeof first_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // yotra_tls_secured, or another result with the reason.
    int start(const char* host, const char* extra, std::size_t extra_size, Reason reason)
    {
        if (!take_host(host)) {
            reason.say("the host name is too long");
            return yotra_tls_failed;
        }
        if (const int e = gnutls_certificate_allocate_credentials(&trust_); e < 0) {
            return library_failure(e, reason);
        }
        // Parsed for each check and freed after it: kept, the system's authorities would cost
        // several megabytes for as long as the program runs.
        system_authorities_ = gnutls_certificate_set_x509_system_trust(trust_);
        int extra_authorities = 0;
        if (extra_size > 0) {
            if (extra_size > UINT_MAX) {
                reason.say("the cafile is too large");
                return yotra_tls_failed;
            }
            gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(extra)),
                               static_cast<unsigned>(extra_size)};
            extra_authorities = gnutls_certificate_set_x509_trust_mem(trust_, &pem, GNUTLS_X509_FMT_PEM);
            if (extra_authorities <= 0) {
                reason.say("the cafile holds no certificate that can be read%s%s",
                           extra_authorities < 0 ? ": " : "",
                           extra_authorities < 0 ? gnutls_strerror(extra_authorities) : "");
                return yotra_tls_failed;
            }
        }
        if (system_authorities_ <= 0 && extra_authorities <= 0) {
            reason.say("no trusted authorities on this system: install ca-certificates");
            return yotra_tls_failed;
        }
        if (const int e = set_up(); e < 0) {
            return library_failure(e, reason);
        }
        int e = 0;
        do {
            e = gnutls_handshake(tls_);
        } while (e < 0 && gnutls_error_is_fatal(e) == 0);
        if (e != 0) {
            return explain(e, reason);
        }
        forget_authorities();
        return yotra_tls_secured;
    }

    std::size_t pending() { return gnutls_record_check_pending(tls_); }

    int read_byte(char* place)
    {
        for (;;) {
            const ssize_t got = gnutls_record_recv(tls_, place, 1);
            if (got > 0) {
                return 1;
            }
            // 0 is the server's close_notify; a connection cut without it is an error, since
            // what came last may be missing.
            if (got == 0) {
                return 0;
            }
            if (gnutls_error_is_fatal(static_cast<int>(got)) != 0) {
                return -1;
            }
        }
    }

    void write_bytes(const char* bytes, std::size_t count)
    {
        while (count > 0) {
            const ssize_t sent = gnutls_record_send(tls_, bytes, count);
            if (sent > 0) {
                bytes += sent;
                count -= static_cast<std::size_t>(sent);
            } else if (sent == 0 || gnutls_error_is_fatal(static_cast<int>(sent)) != 0) {
                return;
            }
        }
    }

    // close_notify, without waiting for the server's.
    void say_goodbye() { gnutls_bye(tls_, GNUTLS_SHUT_WR); }

  private:
    // The server is verified: its session needs the authorities no more, while the push
    // watcher's session may live for days. An empty list takes their place in the credentials,
    // which the session keeps using; a renegotiation would now fail its verification, and end
    // the session rather than trust anyone.
    void forget_authorities()
    {
        gnutls_x509_trust_list_t empty = nullptr;
        if (gnutls_x509_trust_list_init(&empty, 0) == 0) {
            gnutls_certificate_set_trust_list(trust_, empty, 0);
        }
    }

    // The server's first bytes land in first_ and are handed on from there, so that a server
    // that answers in plain text can be told and quoted.
    ssize_t pull(void* buffer, std::size_t size)
    {
        if (!first_read_) {
            first_read_ = true;
            const long got = io.read_some(sock_, first_, sizeof first_);
            if (got <= 0) {
                return broken(got, ECONNRESET);
            }
            first_size_ = static_cast<std::size_t>(got);
        }
        if (first_at_ < first_size_) {
            const std::size_t count = size < first_size_ - first_at_ ? size : first_size_ - first_at_;
            std::memcpy(buffer, first_ + first_at_, count);
            first_at_ += count;
            return static_cast<ssize_t>(count);
        }
        const long got = io.read_some(sock_, buffer, size);
        return got > 0 ? got : broken(got, ECONNRESET);
    }

    ssize_t push(const void* bytes, std::size_t size)
    {
        const long sent = io.send_some(sock_, bytes, size);
        return sent > 0 ? sent : broken(sent, EPIPE);
    }

    // The end of the stream (0) as it is; a failure (a reset, a kill) with an error that
    // GnuTLS does not retry.
    ssize_t broken(long got, int error)
    {
        if (got == 0) {
            return 0;
        }
        gnutls_transport_set_errno(tls_, error);
        return -1;
    }

    // The host as a name (for SNI and the name check, without the trailing dot of a fully
    // qualified name) or as an IPv4 or IPv6 address (matched against the IP entries, no SNI).
    bool take_host(const char* host)
    {
        std::size_t length = strnlen(host, sizeof name_);
        if (length == sizeof name_) {
            return false;
        }
        std::memcpy(name_, host, length);
        if (length > 1 && name_[length - 1] == '.') {
            --length;
        }
        name_[length] = '\0';
        if (::inet_pton(AF_INET, name_, address_) == 1) {
            address_size_ = 4;
        } else if (::inet_pton(AF_INET6, name_, address_) == 1) {
            address_size_ = 16;
        }
        return true;
    }

    int set_up()
    {
        int e = gnutls_init(&tls_, GNUTLS_CLIENT);
        if (e < 0) {
            return e;
        }
        if ((e = gnutls_set_default_priority_append(tls_, kVersions, nullptr, 0)) < 0 ||
            (e = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, trust_)) < 0) {
            return e;
        }
        // RFC 6066: the name of the server, never an address.
        if (address_size_ == 0 &&
            (e = gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, name_, std::strlen(name_))) < 0) {
            return e;
        }
        checks_[0] =
            address_size_ == 0
                ? gnutls_typed_vdata_st{GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(name_), 0}
                : gnutls_typed_vdata_st{GNUTLS_DT_IP_ADDRESS, address_, address_size_};
        checks_[1] = {GNUTLS_DT_KEY_PURPOSE_OID,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0};
        gnutls_session_set_verify_cert2(tls_, checks_, 2, 0);

        gnutls_transport_set_ptr(tls_, this);
        gnutls_transport_set_push_function(
            tls_, [](gnutls_transport_ptr_t self, const void* bytes, std::size_t size) {
                return static_cast<Session*>(self)->push(bytes, size);
            });
        gnutls_transport_set_pull_function(tls_,
                                           [](gnutls_transport_ptr_t self, void* buffer, std::size_t size) {
                                               return static_cast<Session*>(self)->pull(buffer, size);
                                           });
        // GnuTLS asks this before a read with a time limit; the reads wait for as long as the
        // check runs, and its watchdog ends them.
        gnutls_transport_set_pull_timeout_function(tls_, [](gnutls_transport_ptr_t, unsigned) { return 1; });
        gnutls_handshake_set_timeout(tls_, 0);
        return 0;
    }

    bool answered_in_plain_text() const
    {
        // Every TLS record starts with a content type from 20 to 23 and the major version 3.
        const auto type = static_cast<unsigned char>(first_[0]);
        return first_size_ > 0 && (type < 20 || type > 23 || (first_size_ > 1 && first_[1] != 3));
    }

    int explain(int e, Reason reason)
    {
        if (answered_in_plain_text()) {
            quote_first_line(reason);
            return yotra_tls_not_tls;
        }
        switch (e) {
        case GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR:
            explain_certificate(gnutls_session_get_verify_cert_status(tls_), reason);
            return yotra_tls_certificate;
        case GNUTLS_E_KEY_USAGE_VIOLATION:
            reason.say("not meant for a server (its key usage)");
            return yotra_tls_certificate;
        case GNUTLS_E_CERTIFICATE_ERROR:
        case GNUTLS_E_NO_CERTIFICATE_FOUND:
            reason.say("it cannot be read (%s)", gnutls_strerror(e));
            return yotra_tls_certificate;
        case GNUTLS_E_UNSUPPORTED_VERSION_PACKET:
        case GNUTLS_E_NO_CIPHER_SUITES:
        case GNUTLS_E_UNKNOWN_CIPHER_SUITE:
        case GNUTLS_E_INSUFFICIENT_SECURITY:
        case GNUTLS_E_NO_COMMON_KEY_SHARE:
            no_common_ground(reason);
            return yotra_tls_failed;
        case GNUTLS_E_FATAL_ALERT_RECEIVED:
            if (const gnutls_alert_description_t alert = gnutls_alert_get(tls_);
                alert == GNUTLS_A_PROTOCOL_VERSION || alert == GNUTLS_A_HANDSHAKE_FAILURE ||
                alert == GNUTLS_A_INSUFFICIENT_SECURITY) {
                no_common_ground(reason);
            } else {
                const char* name = gnutls_alert_get_name(alert);
                reason.say("the server ended the handshake (%s)",
                           name != nullptr ? name : "an unknown alert");
            }
            return yotra_tls_failed;
        case GNUTLS_E_PREMATURE_TERMINATION:
        case GNUTLS_E_UNEXPECTED_PACKET_LENGTH:
        case GNUTLS_E_PULL_ERROR:
            // A server of OpenSSL 3 that allows only TLS older than 1.2 closes the connection
            // at the hello without an alert.
            if (first_size_ == 0) {
                reason.say(
                    "the server closed the connection at the TLS hello: it may need TLS older than 1.2");
            } else {
                reason.say(e == GNUTLS_E_PULL_ERROR ? "the connection broke"
                                                    : "the server closed the connection");
            }
            return yotra_tls_failed;
        case GNUTLS_E_PUSH_ERROR:
            reason.say("the connection broke");
            return yotra_tls_failed;
        default:
            reason.say("%s", gnutls_strerror(e));
            return yotra_tls_failed;
        }
    }

    static void no_common_ground(Reason reason)
    {
        reason.say("the server offers no TLS version or cipher in common: it may need TLS older than 1.2");
    }

    // The start of what the server said, its printable characters only.
    void quote_first_line(Reason reason) const
    {
        constexpr std::size_t kQuote = 60;
        char line[kQuote + 4];
        std::size_t length = 0;
        for (std::size_t i = 0; i < first_size_ && first_[i] != '\r' && first_[i] != '\n'; ++i) {
            if (length == kQuote) {
                std::memcpy(line + length, "...", 3);
                length += 3;
                break;
            }
            if (first_[i] >= 0x20 && first_[i] < 0x7f) {
                line[length++] = first_[i];
            }
        }
        line[length] = '\0';
        reason.say("%s", line);
    }

    void explain_certificate(unsigned status, Reason reason)
    {
        if ((status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA |
                       GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE)) != 0) {
            reason.add("issued by an authority this system does not trust%s",
                       system_authorities_ <= 0 ? " (it has none: install ca-certificates)" : "");
        }
        if ((status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) != 0) {
            explain_dates(status, reason);
        }
        if ((status & GNUTLS_CERT_UNEXPECTED_OWNER) != 0) {
            reason.add(address_size_ == 0 ? "not valid for %s" : "not valid for the address %s", name_);
        }
        if ((status & GNUTLS_CERT_PURPOSE_MISMATCH) != 0) {
            reason.add("not meant for a server (its key purpose)");
        }
        if ((status & GNUTLS_CERT_REVOKED) != 0) {
            reason.add("revoked");
        }
        if ((status & GNUTLS_CERT_INSECURE_ALGORITHM) != 0) {
            reason.add("signed with an algorithm that is no longer safe");
        }
        if ((status & GNUTLS_CERT_SIGNATURE_FAILURE) != 0) {
            reason.add("its signature does not match");
        }
        if ((status & GNUTLS_CERT_UNKNOWN_CRIT_EXTENSIONS) != 0) {
            reason.add("it holds a critical extension this system does not know");
        }
        if (reason.text[0] == '\0') {
            reason.add("it cannot be verified (status %#x)", status);
        }
    }

    // The day the first certificate of the chain that is out of its time ended or begins.
    void explain_dates(unsigned status, Reason reason)
    {
        const std::time_t now = std::time(nullptr);
        unsigned count = 0;
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(tls_, &count);
        for (unsigned i = 0; i < count; ++i) {
            gnutls_x509_crt_t certificate = nullptr;
            if (gnutls_x509_crt_init(&certificate) < 0) {
                break;
            }
            std::time_t until = 0;
            std::time_t from = 0;
            const bool read = gnutls_x509_crt_import(certificate, &chain[i], GNUTLS_X509_FMT_DER) >= 0;
            if (read) {
                until = gnutls_x509_crt_get_expiration_time(certificate);
                from = gnutls_x509_crt_get_activation_time(certificate);
            }
            gnutls_x509_crt_deinit(certificate);
            const char* whose = i == 0 ? "" : "the certificate of its authority ";
            char day[16];
            if (read && (status & GNUTLS_CERT_EXPIRED) != 0 && until < now) {
                day_of(until, day);
                reason.add("%sexpired on %s", whose, day);
                return;
            }
            if (read && (status & GNUTLS_CERT_NOT_ACTIVATED) != 0 && from > now) {
                day_of(from, day);
                reason.add("%snot valid until %s", whose, day);
                return;
            }
        }
        reason.add((status & GNUTLS_CERT_EXPIRED) != 0 ? "a certificate of its chain has expired"
                                                       : "a certificate of its chain is not valid yet");
    }

    static int library_failure(int e, Reason reason)
    {
        reason.say("%s", gnutls_strerror(e));
        return yotra_tls_failed;
    }

    int sock_;
    gnutls_session_t tls_ = nullptr;
    gnutls_certificate_credentials_t trust_ = nullptr;
    int system_authorities_ = 0;
    char name_[256] = "";
    unsigned char address_[16] = {};
    unsigned address_size_ = 0; // 0: the host is a name
    gnutls_typed_vdata_st checks_[2] = {};
    char first_[64] = {};
    std::size_t first_size_ = 0;
    std::size_t first_at_ = 0;
    bool first_read_ = false;
};

void* open_session(int sock, const char* host, const char* extra, std::size_t extra_size, int* result,
                   char* reason, std::size_t reason_size)
{
    if (reason_size > 0) {
        reason[0] = '\0';
    }
    // Placement into calloc'd memory: no C++ runtime needed for the allocation.
    void* memory = std::calloc(1, sizeof(Session));
    if (memory == nullptr) {
        *result = yotra_tls_failed;
        std::snprintf(reason, reason_size, "out of memory");
        return nullptr;
    }
    auto* session = new (memory) Session(sock);
    *result = session->start(host, extra, extra_size, Reason{reason, reason_size});
    if (*result == yotra_tls_secured) {
        return session;
    }
    session->~Session();
    std::free(memory);
    return nullptr;
}

int read_byte(void* session, char* place)
{
    return static_cast<Session*>(session)->read_byte(place);
}

void write_bytes(void* session, const char* bytes, std::size_t count)
{
    static_cast<Session*>(session)->write_bytes(bytes, count);
}

void close_session(void* session)
{
    auto* s = static_cast<Session*>(session);
    s->say_goodbye();
    s->~Session();
    std::free(s);
}

std::size_t pending(void* session)
{
    return static_cast<Session*>(session)->pending();
}

const YotraTlsApi api{kYotraTlsApiVersion, open_session, read_byte, write_bytes, close_session, pending};

} // namespace

extern "C" __attribute__((visibility("default"))) const YotraTlsApi*
yotra_tls_api(const YotraTlsIo* program_io)
{
    io = *program_io;
    return &api;
}
