#include "Tls.h"

#include <algorithm>
#include <array>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qx::net {
namespace {

// Plain bytes go out in pieces of at most this size, so a large statement is
// never held twice (plain and encrypted) in memory.
constexpr std::size_t kWritePiece = 64 * 1024;

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The reason OpenSSL gives for its last failure, or the fallback.
std::string lastOpenSslError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// A key file protected by a pass phrase would make OpenSSL ask for it on the
// terminal; this program never asks, so such a key simply fails to load.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

bool isIpAddress(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

ContextPtr makeContext(const TlsSettings& settings) {
    ContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        throw TlsError("TLS cannot be started: " + lastOpenSslError("out of memory"));
    }
    // TLS 1.0 and 1.1 are broken; servers of the last decade all speak 1.2.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(context.get(), noPassphrase);

    const bool verifyChain =
        !settings.Ca.empty() || !settings.CaPath.empty() || settings.VerifyServerCertificate;
    if (verifyChain) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        if (settings.Ca.empty() && settings.CaPath.empty()) {
            SSL_CTX_set_default_verify_paths(context.get());
        } else {
            const std::string ca = settings.Ca.string();
            const std::string caPath = settings.CaPath.string();
            if (SSL_CTX_load_verify_locations(context.get(), ca.empty() ? nullptr : ca.c_str(),
                                              caPath.empty() ? nullptr : caPath.c_str()) != 1) {
                throw TlsError("The certificate authority in ssl-ca '" + ca + "' or ssl-capath '" +
                               caPath +
                               "' cannot be read: " + lastOpenSslError("no certificate found"));
            }
        }
    }

    if (!settings.Certificate.empty() || !settings.Key.empty()) {
        if (settings.Certificate.empty()) {
            throw TlsError("ssl-key is set without ssl-cert; the client certificate needs both");
        }
        const std::string certificate = settings.Certificate.string();
        // Without ssl-key the key is read from the certificate's file, as the
        // mariadb client does.
        const std::string key = settings.Key.empty() ? certificate : settings.Key.string();
        if (SSL_CTX_use_certificate_chain_file(context.get(), certificate.c_str()) != 1) {
            throw TlsError("The client certificate in ssl-cert '" + certificate +
                           "' cannot be read: " + lastOpenSslError("no certificate found"));
        }
        const auto keyMismatch = [&] {
            return TlsError("The private key in ssl-key '" + key +
                            "' does not belong to the certificate in ssl-cert '" + certificate +
                            "'");
        };
        if (SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
                ERR_clear_error();
                throw keyMismatch();
            }
            throw TlsError("The private key in ssl-key '" + key +
                           "' cannot be read (a key protected by a pass phrase cannot be used): " +
                           lastOpenSslError("no key found"));
        }
        if (SSL_CTX_check_private_key(context.get()) != 1) {
            ERR_clear_error();
            throw keyMismatch();
        }
    }
    return context;
}

// TLS over another transport. OpenSSL works on two memory buffers; this class
// moves their bytes over the plain transport, so every wait honours the
// caller's deadline exactly as the plain transport does.
class OpenSslTransport final : public Transport {
public:
    OpenSslTransport(std::unique_ptr<Transport> plain, ContextPtr context)
        : plain_(std::move(plain)), context_(std::move(context)), ssl_(SSL_new(context_.get())) {
        BIO* incoming = BIO_new(BIO_s_mem());
        BIO* outgoing = BIO_new(BIO_s_mem());
        if (!ssl_ || incoming == nullptr || outgoing == nullptr) {
            BIO_free(incoming);
            BIO_free(outgoing);
            throw TlsError("TLS cannot be started: out of memory");
        }
        // An empty incoming buffer means "wait for more", not end of stream.
        BIO_set_mem_eof_return(incoming, -1);
        SSL_set_bio(ssl_.get(), incoming, outgoing);
        incoming_ = incoming;
        outgoing_ = outgoing;
    }

    void handshake(const TlsSettings& settings, const std::string& host,
                   Clock::time_point deadline) {
        if (settings.VerifyServerCertificate) {
            const int named =
                isIpAddress(host)
                    ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str())
                    : SSL_set1_host(ssl_.get(), host.c_str());
            if (named != 1) {
                throw TlsError("TLS cannot be started: " + lastOpenSslError("bad host name"));
            }
        }
        if (!isIpAddress(host)) {
            SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
        }
        try {
            drive([&] { return SSL_connect(ssl_.get()); }, deadline);
            established_ = true;
        } catch (const TlsError& error) {
            const long verified = SSL_get_verify_result(ssl_.get());
            if (verified == X509_V_ERR_HOSTNAME_MISMATCH ||
                verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
                throw TlsError("The server's certificate is not made out to '" + host +
                               "' (ssl-verify-server-cert is set)");
            }
            if (verified != X509_V_OK) {
                throw TlsError(std::string("The server's certificate is not trusted: ") +
                               X509_verify_cert_error_string(verified) +
                               " (ssl-ca or ssl-capath must name the certificate authority "
                               "that signed it)");
            }
            throw TlsError("The TLS handshake failed: " + std::string(error.what()));
        }
    }

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            const std::size_t piece = std::min(bytes.size(), kWritePiece);
            drive(
                [&] {
                    std::size_t written = 0;
                    return SSL_write_ex(ssl_.get(), bytes.data(), piece, &written);
                },
                deadline);
            bytes = bytes.subspan(piece);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        std::size_t got = 0;
        drive([&] { return SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got); },
              deadline);
        return got;
    }

private:
    // Runs one OpenSSL call until it succeeds: whatever it queued for the
    // peer is sent, and when it needs bytes from the peer they are read.
    template <typename Call> void drive(Call call, Clock::time_point deadline) {
        while (true) {
            ERR_clear_error();
            const int result = call();
            sendQueued(deadline);
            if (result == 1) {
                return;
            }
            switch (SSL_get_error(ssl_.get(), result)) {
            case SSL_ERROR_WANT_READ:
                receiveMore(deadline);
                break;
            case SSL_ERROR_ZERO_RETURN:
                throw TransportError(TransportError::Kind::Closed, 0);
            default:
                // Once the link is up, a broken record is a lost connection
                // like any other; before, it is a reason to show.
                if (established_) {
                    ERR_clear_error();
                    throw TransportError(TransportError::Kind::Failed, 0);
                }
                throw TlsError(lastOpenSslError("the peer broke the TLS protocol"));
            }
        }
    }

    void sendQueued(Clock::time_point deadline) {
        std::array<std::uint8_t, 16 * 1024> chunk;
        while (BIO_ctrl_pending(outgoing_) > 0) {
            const int count = BIO_read(outgoing_, chunk.data(), static_cast<int>(chunk.size()));
            if (count <= 0) {
                return;
            }
            plain_->writeAll(std::span(chunk.data(), static_cast<std::size_t>(count)), deadline);
        }
    }

    void receiveMore(Clock::time_point deadline) {
        std::array<std::uint8_t, 16 * 1024> chunk;
        const std::size_t count = plain_->readSome(chunk, deadline);
        if (BIO_write(incoming_, chunk.data(), static_cast<int>(count)) !=
            static_cast<int>(count)) {
            throw TlsError("TLS cannot go on: out of memory");
        }
    }

    std::unique_ptr<Transport> plain_;
    ContextPtr context_;
    SslPtr ssl_;
    BIO* incoming_ = nullptr; // owned by ssl_
    BIO* outgoing_ = nullptr; // owned by ssl_
    bool established_ = false;
};

} // namespace

std::unique_ptr<Transport> startTls(std::unique_ptr<Transport> plain, const TlsSettings& settings,
                                    const std::string& host, Clock::time_point deadline) {
    auto transport = std::make_unique<OpenSslTransport>(std::move(plain), makeContext(settings));
    transport->handshake(settings, host, deadline);
    return transport;
}

} // namespace qx::net
