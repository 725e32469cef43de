// yotra-tls.so: TLS for the probe (mbedTLS, linked in whole), loaded by the program at the first
// check that asks for TLS. Verification is always required; there is no setting that turns it
// off. Reads and writes go through the program's endable socket calls, so that a killed check
// ends here as at once as anywhere else. It uses the C library only (no C++ runtime of its own),
// so loading it maps mbedTLS and nothing else.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mbedtls/x509_crt.h>
#include <new>

#include "probe/tls_module_api.h"

namespace {

YotraTlsIo io{};

int send_callback(void* context, const unsigned char* bytes, std::size_t count)
{
    const long sent = io.send_some(*static_cast<int*>(context), bytes, count);
    return sent > 0 ? static_cast<int>(sent) : MBEDTLS_ERR_NET_SEND_FAILED;
}

int receive_callback(void* context, unsigned char* buffer, std::size_t count)
{
    const long got = io.read_some(*static_cast<int*>(context), buffer, count);
    return got >= 0 ? static_cast<int>(got) : MBEDTLS_ERR_NET_RECV_FAILED;
}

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
};

void error_text(int code, char (&text)[160])
{
    mbedtls_strerror(code, text, sizeof text);
}

// mbedTLS's list of verification failures, one per line, as one line.
void verify_text(uint32_t flags, Reason reason)
{
    char text[512];
    const int length = mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
    std::size_t at = 0;
    for (int i = 0; i < length && text[i] != '\0' && at + 3 < reason.size; ++i) {
        if (text[i] == '\n') {
            if (i + 1 < length && text[i + 1] != '\0') {
                reason.text[at++] = ';';
                reason.text[at++] = ' ';
            }
        } else {
            reason.text[at++] = text[i];
        }
    }
    reason.text[at] = '\0';
}

class Session {
  public:
    explicit Session(int sock) : sock_(sock)
    {
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&config_);
        mbedtls_x509_crt_init(&trusted_);
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&random_);
    }
    ~Session()
    {
        // mbedtls_ssl_free wipes the record buffers, which held the password.
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&config_);
        mbedtls_x509_crt_free(&trusted_);
        mbedtls_ctr_drbg_free(&random_);
        mbedtls_entropy_free(&entropy_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // yotra_tls_secured, or another result with the reason.
    int start(const char* host, const char* extra, std::size_t extra_size, Reason reason)
    {
        char why[160];
        static const unsigned char personal[] = "yotra pop3 check";
        if (int e =
                mbedtls_ctr_drbg_seed(&random_, mbedtls_entropy_func, &entropy_, personal, sizeof personal);
            e != 0) {
            error_text(e, why);
            reason.say("no random numbers: %s", why);
            return yotra_tls_failed;
        }
        // The system's authorities; a file that is partly unreadable still serves with the rest.
        const char* system_store = "/etc/ssl/certs/ca-certificates.crt";
        const int system = mbedtls_x509_crt_parse_file(&trusted_, system_store);
        if (extra_size > 0) {
            // mbedTLS wants PEM with its terminating zero counted.
            auto* pem = static_cast<unsigned char*>(std::calloc(1, extra_size + 1));
            if (pem == nullptr) {
                reason.say("out of memory");
                return yotra_tls_failed;
            }
            std::memcpy(pem, extra, extra_size);
            const int e = mbedtls_x509_crt_parse(&trusted_, pem, extra_size + 1);
            std::free(pem);
            if (e != 0) {
                if (e < 0)
                    error_text(e, why);
                reason.say("cafile unusable: %s", e < 0 ? why : "a certificate is damaged");
                return yotra_tls_failed;
            }
        } else if (system < 0) {
            error_text(system, why);
            reason.say("no trusted authorities: %s: %s", system_store, why);
            return yotra_tls_failed;
        }
        int e = mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                            MBEDTLS_SSL_PRESET_DEFAULT);
        if (e == 0) {
            mbedtls_ssl_conf_authmode(&config_, MBEDTLS_SSL_VERIFY_REQUIRED);
            mbedtls_ssl_conf_ca_chain(&config_, &trusted_, nullptr);
            mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &random_);
            mbedtls_ssl_conf_min_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
            if ((e = mbedtls_ssl_setup(&ssl_, &config_)) == 0)
                e = mbedtls_ssl_set_hostname(&ssl_, host);
        }
        if (e != 0) {
            error_text(e, why);
            reason.say("%s", why);
            return yotra_tls_failed;
        }
        mbedtls_ssl_set_bio(&ssl_, &sock_, send_callback, receive_callback, nullptr);
        e = mbedtls_ssl_handshake(&ssl_);
        if (e == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
            verify_text(mbedtls_ssl_get_verify_result(&ssl_), reason);
            return yotra_tls_certificate;
        }
        if (e == MBEDTLS_ERR_SSL_CONN_EOF) {
            reason.say("the server closed the connection");
            return yotra_tls_failed;
        }
        if (e != 0) {
            error_text(e, why);
            reason.say("%s", why);
            return yotra_tls_failed;
        }
        return yotra_tls_secured;
    }

    int read_byte(char* place)
    {
        for (;;) {
            const int got = mbedtls_ssl_read(&ssl_, reinterpret_cast<unsigned char*>(place), 1);
            if (got > 0)
                return got;
            if (got == 0 || got == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
                return 0;
            if (got != MBEDTLS_ERR_SSL_WANT_READ && got != MBEDTLS_ERR_SSL_WANT_WRITE)
                return -1;
        }
    }

    void write_bytes(const char* bytes, std::size_t count)
    {
        while (count > 0) {
            const int sent = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(bytes), count);
            if (sent == MBEDTLS_ERR_SSL_WANT_READ || sent == MBEDTLS_ERR_SSL_WANT_WRITE)
                continue;
            if (sent <= 0)
                return;
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        }
    }

    void close_notify() { mbedtls_ssl_close_notify(&ssl_); }

  private:
    int sock_;
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config config_;
    mbedtls_x509_crt trusted_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context random_;
};

void* open_session(int sock, const char* host, const char* extra, std::size_t extra_size, int* result,
                   char* reason, std::size_t reason_size)
{
    // Placement into calloc'd memory: no C++ runtime needed for the allocation.
    void* memory = std::calloc(1, sizeof(Session));
    if (memory == nullptr) {
        *result = yotra_tls_failed;
        std::snprintf(reason, reason_size, "out of memory");
        return nullptr;
    }
    auto* session = new (memory) Session(sock);
    *result = session->start(host, extra, extra_size, Reason{reason, reason_size});
    if (*result == yotra_tls_secured)
        return session;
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
    s->close_notify();
    s->~Session();
    std::free(s);
}

const YotraTlsApi api{kYotraTlsApiVersion, open_session, read_byte, write_bytes, close_session};

} // namespace

extern "C" __attribute__((visibility("default"))) const YotraTlsApi*
yotra_tls_api(const YotraTlsIo* program_io)
{
    io = *program_io;
    return &api;
}
