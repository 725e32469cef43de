#include "probe/tls_session.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <mbedtls/x509_crt.h>
#include <new>

#include "probe/connection.h"

namespace {

int send_callback(void* context, const unsigned char* bytes, std::size_t count)
{
    const long sent = send_some(*static_cast<int*>(context), bytes, count);
    return sent > 0 ? static_cast<int>(sent) : MBEDTLS_ERR_NET_SEND_FAILED;
}

int receive_callback(void* context, unsigned char* buffer, std::size_t count)
{
    const long got = read_some(*static_cast<int*>(context), buffer, count);
    return got >= 0 ? static_cast<int>(got) : MBEDTLS_ERR_NET_RECV_FAILED;
}

std::string error_text(int code)
{
    char text[160];
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

// mbedTLS's list of verification failures, one per line, as one line.
std::string verify_text(uint32_t flags)
{
    char text[512];
    const int length = mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
    std::string joined;
    for (int i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] == '\n') {
            if (i + 1 < length && text[i + 1] != '\0')
                joined += "; ";
        } else {
            joined += text[i];
        }
    }
    return joined;
}

class TlsChannel final : public ByteChannel {
  public:
    explicit TlsChannel(int sock) : sock_(sock)
    {
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&config_);
        mbedtls_x509_crt_init(&trusted_);
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&random_);
    }
    ~TlsChannel() override
    {
        // mbedtls_ssl_free wipes the record buffers, which held the password.
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&config_);
        mbedtls_x509_crt_free(&trusted_);
        mbedtls_ctr_drbg_free(&random_);
        mbedtls_entropy_free(&entropy_);
    }
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    TlsStart start(const std::string& host, const std::string& cafile)
    {
        TlsStart r;
        static const unsigned char personal[] = "yotra pop3 check";
        if (int e =
                mbedtls_ctr_drbg_seed(&random_, mbedtls_entropy_func, &entropy_, personal, sizeof personal);
            e != 0) {
            r.reason = "no random numbers: " + error_text(e);
            return r;
        }
        // The system's authorities; a file that is partly unreadable still serves with the rest.
        const int system = mbedtls_x509_crt_parse_file(&trusted_, kSystemTrustStore);
        if (!cafile.empty()) {
            if (int e = mbedtls_x509_crt_parse_file(&trusted_, cafile.c_str()); e != 0) {
                r.reason =
                    "cafile " + cafile + " unusable: " + (e < 0 ? error_text(e) : "a certificate is damaged");
                return r;
            }
        } else if (system < 0) {
            r.reason =
                std::string("no trusted authorities: ") + kSystemTrustStore + ": " + error_text(system);
            return r;
        }
        int e = mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                            MBEDTLS_SSL_PRESET_DEFAULT);
        if (e != 0) {
            r.reason = error_text(e);
            return r;
        }
        // Verification is required, never optional: there is no setting that turns it off.
        mbedtls_ssl_conf_authmode(&config_, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&config_, &trusted_, nullptr);
        mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &random_);
        mbedtls_ssl_conf_min_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        if ((e = mbedtls_ssl_setup(&ssl_, &config_)) != 0 ||
            (e = mbedtls_ssl_set_hostname(&ssl_, host.c_str())) != 0) {
            r.reason = error_text(e);
            return r;
        }
        mbedtls_ssl_set_bio(&ssl_, &sock_, send_callback, receive_callback, nullptr);
        e = mbedtls_ssl_handshake(&ssl_);
        if (e == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
            r.result = TlsStart::Result::certificate;
            r.reason = verify_text(mbedtls_ssl_get_verify_result(&ssl_));
            return r;
        }
        if (e != 0) {
            r.reason = e == MBEDTLS_ERR_SSL_CONN_EOF ? "the server closed the connection" : error_text(e);
            return r;
        }
        r.result = TlsStart::Result::secured;
        return r;
    }

    int read_byte(char* place) override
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

    void write_bytes(const char* bytes, std::size_t count) override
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

// The session of this thread's run: one run per thread, one session per run.
thread_local TlsChannel* session = nullptr;
thread_local int session_sock = -1;

} // namespace

TlsStart start_tls(int sock, const std::string& host, const std::string& cafile)
{
    end_tls(session_sock);
    auto* channel = new (std::nothrow) TlsChannel(sock);
    if (channel == nullptr)
        return {TlsStart::Result::failed, "out of memory"};
    TlsStart r = channel->start(host, cafile);
    if (r.result != TlsStart::Result::secured) {
        delete channel;
        return r;
    }
    session = channel;
    session_sock = sock;
    attach_channel(sock, channel);
    return r;
}

void end_tls(int sock)
{
    if (session == nullptr || sock != session_sock)
        return;
    session->close_notify();
    attach_channel(sock, nullptr);
    delete session;
    session = nullptr;
    session_sock = -1;
}
