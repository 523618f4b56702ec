/*
 * Lets the TLS code call OpenSSL without linking to it. One macro lists the needed functions by
 * name and is expanded twice: here, to give the class a pointer member for each function, and in
 * load, to fill each member from the opened library. The members carry the names of the real
 * functions, so a call reads like ordinary OpenSSL code with the object in front. Adding a name to
 * the list is enough to declare and load another function.
 */
#pragma once

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qx::net {

// The OpenSSL functions the TLS layer calls. They are looked up when TLS is
// asked for, never before: linking OpenSSL would make every run of the
// program, with or without TLS, load and relocate it first (a few
// milliseconds, against a whole run of a few tens of milliseconds).
#define QX_OPENSSL_FUNCTIONS(X)                                                                    \
    X(TLS_client_method)                                                                           \
    X(SSL_CTX_new)                                                                                 \
    X(SSL_CTX_free)                                                                                \
    X(SSL_CTX_ctrl)                                                                                \
    X(SSL_CTX_set_default_passwd_cb)                                                               \
    X(SSL_CTX_set_verify)                                                                          \
    X(SSL_CTX_set_default_verify_paths)                                                            \
    X(SSL_CTX_load_verify_locations)                                                               \
    X(SSL_CTX_use_certificate_chain_file)                                                          \
    X(SSL_CTX_use_PrivateKey_file)                                                                 \
    X(SSL_CTX_check_private_key)                                                                   \
    X(SSL_new)                                                                                     \
    X(SSL_free)                                                                                    \
    X(SSL_set_bio)                                                                                 \
    X(SSL_get0_param)                                                                              \
    X(SSL_set1_host)                                                                               \
    X(SSL_ctrl)                                                                                    \
    X(SSL_connect)                                                                                 \
    X(SSL_get_verify_result)                                                                       \
    X(SSL_get_error)                                                                               \
    X(SSL_write_ex)                                                                                \
    X(SSL_read_ex)                                                                                 \
    X(ERR_get_error)                                                                               \
    X(ERR_peek_last_error)                                                                         \
    X(ERR_clear_error)                                                                             \
    X(ERR_error_string_n)                                                                          \
    X(a2i_IPADDRESS)                                                                               \
    X(ASN1_OCTET_STRING_free)                                                                      \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    X(X509_verify_cert_error_string)                                                               \
    X(BIO_s_mem)                                                                                   \
    X(BIO_new)                                                                                     \
    X(BIO_free)                                                                                    \
    X(BIO_ctrl)                                                                                    \
    X(BIO_ctrl_pending)                                                                            \
    X(BIO_read)                                                                                    \
    X(BIO_write)

// The system's OpenSSL (the version of the headers built against), loaded
// for as long as an object holds it.
class OpenSslLibrary {
public:
    // Throws TlsError naming the library when it or a function is missing.
    static std::shared_ptr<const OpenSslLibrary> load();
    ~OpenSslLibrary();
    // A copy would hold the same handle and close it a second time, while the pointers of the
    // other object may still be in use.
    OpenSslLibrary(const OpenSslLibrary&) = delete;
    OpenSslLibrary& operator=(const OpenSslLibrary&) = delete;

// decltype takes the type from OpenSSL's own declaration without creating a link dependency;
// SSL_free, for example, becomes void (*SSL_free)(SSL*) = nullptr. The leading :: is needed
// because the member has the same name as the function. Names that the headers define as macros
// cannot be listed, which is why callers set the minimum version through SSL_CTX_ctrl and the
// server name through SSL_ctrl.
#define QX_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
    QX_OPENSSL_FUNCTIONS(QX_OPENSSL_MEMBER)
#undef QX_OPENSSL_MEMBER

private:
    // Private so that load is the one way to get an object. It returns only after each pointer is
    // filled, so callers need no null checks.
    OpenSslLibrary() = default;
    // Has to stay open as long as a pointer may still be called, which includes those that serve
    // as deleters of contexts and connections.
    void* handle_ = nullptr;
};

} // namespace qx::net
