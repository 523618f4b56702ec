/*
 * Implements startTls with OpenSSL, whose functions are reached through pointers loaded on demand.
 * The settings become a context first, so an unusable certificate or key file is reported before a
 * byte is sent; then a transport object takes the context and the plain stream and runs the
 * handshake. OpenSSL itself sees only two memory buffers: one loop repeats each OpenSSL call,
 * sends what it queued and feeds it received bytes when it asks for them. A protocol failure is a
 * TlsError with a reason until the handshake is done and a TransportError afterwards.
 */
#include "Tls.h"
#include "TlsOpenSslLibrary.h"

#include <algorithm>
#include <array>

namespace qx::net {
namespace {

// Plain bytes go out in pieces of at most this size, so a large statement is
// never held twice (plain and encrypted) in memory.
constexpr std::size_t kWritePiece = 64 * 1024;

using ContextPtr = std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&::SSL_free)>;

// The reason OpenSSL gives for its last failure, or the fallback.
std::string lastOpenSslError(const OpenSslLibrary& openSsl, const char* fallback) {
    // The oldest queued entry is taken, usually the one nearest the cause. The rest are dropped so
    // that they cannot pass for the reason of a later failure.
    const unsigned long code = openSsl.ERR_get_error();
    openSsl.ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    std::array<char, 256> text{};
    openSsl.ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// A key file protected by a pass phrase would make OpenSSL ask for it on the
// terminal; this program never asks, so such a key simply fails to load.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

bool isIpAddress(const OpenSslLibrary& openSsl, const std::string& host) {
    ASN1_OCTET_STRING* address = openSsl.a2i_IPADDRESS(host.c_str());
    openSsl.ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

// The order of the steps matters: the pass phrase callback is set before a key is read, and the
// certificate is loaded before its key, because OpenSSL compares a new key with the certificate it
// already has. The deleter points into the library, which must outlive the result.
ContextPtr makeContext(const OpenSslLibrary& openSsl, const TlsSettings& settings) {
    ContextPtr context(openSsl.SSL_CTX_new(openSsl.TLS_client_method()), openSsl.SSL_CTX_free);
    if (!context) {
        throw TlsError("TLS cannot be started: " + lastOpenSslError(openSsl, "out of memory"));
    }
    // TLS 1.0 and 1.1 are broken; servers of the last decade all speak 1.2.
    openSsl.SSL_CTX_ctrl(context.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    openSsl.SSL_CTX_set_default_passwd_cb(context.get(), noPassphrase);

    // Naming a root is enough to ask for the chain check: with Ca set and VerifyServerCertificate
    // false, the chain is checked but the host name is not. With none of the three set, the
    // handshake goes on whatever certificate the server shows.
    const bool verifyChain =
        !settings.Ca.empty() || !settings.CaPath.empty() || settings.VerifyServerCertificate;
    if (verifyChain) {
        openSsl.SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        if (settings.Ca.empty() && settings.CaPath.empty()) {
            openSsl.SSL_CTX_set_default_verify_paths(context.get());
        } else {
            const std::string ca = settings.Ca.string();
            const std::string caPath = settings.CaPath.string();
            if (openSsl.SSL_CTX_load_verify_locations(
                    context.get(), ca.empty() ? nullptr : ca.c_str(),
                    caPath.empty() ? nullptr : caPath.c_str()) != 1) {
                throw TlsError(
                    "The certificate authority in ssl-ca '" + ca + "' or ssl-capath '" + caPath +
                    "' cannot be read: " + lastOpenSslError(openSsl, "no certificate found"));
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
        if (openSsl.SSL_CTX_use_certificate_chain_file(context.get(), certificate.c_str()) != 1) {
            throw TlsError(
                "The client certificate in ssl-cert '" + certificate +
                "' cannot be read: " + lastOpenSslError(openSsl, "no certificate found"));
        }
        const auto keyMismatch = [&] {
            return TlsError("The private key in ssl-key '" + key +
                            "' does not belong to the certificate in ssl-cert '" + certificate +
                            "'");
        };
        if (openSsl.SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) !=
            1) {
            // Peeking leaves the entry in the queue, so for any other reason lastOpenSslError can
            // still fetch it below.
            if (ERR_GET_REASON(openSsl.ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
                openSsl.ERR_clear_error();
                throw keyMismatch();
            }
            throw TlsError("The private key in ssl-key '" + key +
                           "' cannot be read (a key protected by a pass phrase cannot be used): " +
                           lastOpenSslError(openSsl, "no key found"));
        }
        if (openSsl.SSL_CTX_check_private_key(context.get()) != 1) {
            openSsl.ERR_clear_error();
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
    // Members are initialised in the order of their declaration, so openSsl_ and context_ are
    // ready when SSL_new needs them.
    OpenSslTransport(std::shared_ptr<const OpenSslLibrary> openSsl,
                     std::unique_ptr<Transport> plain, ContextPtr context)
        : openSsl_(std::move(openSsl)), plain_(std::move(plain)), context_(std::move(context)),
          ssl_(openSsl_->SSL_new(context_.get()), openSsl_->SSL_free) {
        BIO* incoming = openSsl_->BIO_new(openSsl_->BIO_s_mem());
        BIO* outgoing = openSsl_->BIO_new(openSsl_->BIO_s_mem());
        // Nothing owns the buffers before SSL_set_bio, so they are freed by hand here. BIO_free
        // accepts null, which covers the case that only one was made.
        if (!ssl_ || incoming == nullptr || outgoing == nullptr) {
            openSsl_->BIO_free(incoming);
            openSsl_->BIO_free(outgoing);
            throw TlsError("TLS cannot be started: out of memory");
        }
        // An empty incoming buffer means "wait for more", not end of stream.
        openSsl_->BIO_ctrl(incoming, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
        // From here ssl_ owns both buffers and frees them with itself; the pointers kept below
        // only serve to move bytes.
        openSsl_->SSL_set_bio(ssl_.get(), incoming, outgoing);
        incoming_ = incoming;
        outgoing_ = outgoing;
    }

    // Has to run before any read or write. The expected name is set before SSL_connect, because
    // OpenSSL checks it together with the chain during the handshake.
    void handshake(const TlsSettings& settings, const std::string& host,
                   Clock::time_point deadline) {
        if (settings.VerifyServerCertificate) {
            const int named = isIpAddress(*openSsl_, host)
                                  ? openSsl_->X509_VERIFY_PARAM_set1_ip_asc(
                                        openSsl_->SSL_get0_param(ssl_.get()), host.c_str())
                                  : openSsl_->SSL_set1_host(ssl_.get(), host.c_str());
            if (named != 1) {
                throw TlsError("TLS cannot be started: " +
                               lastOpenSslError(*openSsl_, "bad host name"));
            }
        }
        // Server Name Indication lets a server with several certificates choose the right one. It
        // is defined for names only, so an address is not sent.
        if (!isIpAddress(*openSsl_, host)) {
            openSsl_->SSL_ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                               const_cast<char*>(host.c_str()));
        }
        try {
            drive([&] { return openSsl_->SSL_connect(ssl_.get()); }, deadline);
            established_ = true;
        } catch (const TlsError& error) {
            // Only TlsError is caught, so a time-out or a closed connection keeps its own type.
            // The verify result says which check failed, where the queued error tells little more
            // than that one did.
            const long verified = openSsl_->SSL_get_verify_result(ssl_.get());
            if (verified == X509_V_ERR_HOSTNAME_MISMATCH ||
                verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
                throw TlsError("The server's certificate is not made out to '" + host +
                               "' (ssl-verify-server-cert is set)");
            }
            if (verified != X509_V_OK) {
                throw TlsError(std::string("The server's certificate is not trusted: ") +
                               openSsl_->X509_verify_cert_error_string(verified) +
                               " (ssl-ca or ssl-capath must name the certificate authority "
                               "that signed it)");
            }
            throw TlsError("The TLS handshake failed: " + std::string(error.what()));
        }
    }

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        // A statement of 150,000 bytes goes out in pieces of 65,536, 65,536 and 18,928. The view
        // moves on only after drive returns, so a repeated SSL_write_ex gets the same pointer and
        // length, as OpenSSL demands. Partial writes are not enabled, so success means the whole
        // piece was taken.
        while (!bytes.empty()) {
            const std::size_t piece = std::min(bytes.size(), kWritePiece);
            drive(
                [&] {
                    std::size_t written = 0;
                    return openSsl_->SSL_write_ex(ssl_.get(), bytes.data(), piece, &written);
                },
                deadline);
            bytes = bytes.subspan(piece);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        std::size_t got = 0;
        // Succeeds as soon as some bytes are there, so got may be less than the buffer holds.
        drive([&] { return openSsl_->SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got); },
              deadline);
        return got;
    }

private:
    // Runs one OpenSSL call until it succeeds: whatever it queued for the
    // peer is sent, and when it needs bytes from the peer they are read.
    template <typename Call> void drive(Call call, Clock::time_point deadline) {
        while (true) {
            // SSL_get_error also looks at this thread's error queue, where an entry left by an
            // earlier call would make a mere wish for more bytes look like a failure.
            openSsl_->ERR_clear_error();
            const int result = call();
            // Sending comes before the result is judged. SSL_connect asks for input while its
            // first message is still queued, and reading first would wait for an answer to
            // something the server has not received. On failure this also delivers the alert that
            // tells the server why.
            sendQueued(deadline);
            if (result == 1) {
                return;
            }
            switch (openSsl_->SSL_get_error(ssl_.get(), result)) {
            case SSL_ERROR_WANT_READ:
                receiveMore(deadline);
                break;
            case SSL_ERROR_ZERO_RETURN:
                throw TransportError(TransportError::Kind::Closed, 0);
            default:
                // Once the link is up, a broken record is a lost connection
                // like any other; before, it is a reason to show.
                if (established_) {
                    openSsl_->ERR_clear_error();
                    throw TransportError(TransportError::Kind::Failed, 0);
                }
                throw TlsError(lastOpenSslError(*openSsl_, "the peer broke the TLS protocol"));
            }
        }
    }

    void sendQueued(Clock::time_point deadline) {
        std::array<std::uint8_t, 16 * 1024> chunk;
        while (openSsl_->BIO_ctrl_pending(outgoing_) > 0) {
            const int count =
                openSsl_->BIO_read(outgoing_, chunk.data(), static_cast<int>(chunk.size()));
            if (count <= 0) {
                return;
            }
            plain_->writeAll(std::span(chunk.data(), static_cast<std::size_t>(count)), deadline);
        }
    }

    void receiveMore(Clock::time_point deadline) {
        std::array<std::uint8_t, 16 * 1024> chunk;
        const std::size_t count = plain_->readSome(chunk, deadline);
        if (openSsl_->BIO_write(incoming_, chunk.data(), static_cast<int>(count)) !=
            static_cast<int>(count)) {
            throw TlsError("TLS cannot go on: out of memory");
        }
    }

    std::shared_ptr<const OpenSslLibrary> openSsl_; // outlives everything of it below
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
    auto openSsl = OpenSslLibrary::load();
    // The plain stream was handed over with the call, so it is destroyed when this or the
    // handshake throws, and the caller cannot go on over it unencrypted.
    ContextPtr context = makeContext(*openSsl, settings);
    auto transport =
        std::make_unique<OpenSslTransport>(openSsl, std::move(plain), std::move(context));
    transport->handshake(settings, host, deadline);
    return transport;
}

} // namespace qx::net
