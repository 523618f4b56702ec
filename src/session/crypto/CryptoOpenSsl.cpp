// The digests use OpenSSL's SHA1_/SHA256_ functions, deprecated since 3.0 in
// favour of EVP_Digest. EVP's first digest sets up OpenSSL's provider and
// reads its configuration, a few milliseconds (a quarter of a run that finds
// the tables installed) for the one hash every password login needs; the
// low-level functions go straight to the same implementation. RSA, needed
// only for a full caching_sha2_password login without TLS, stays with EVP.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Crypto.h"

#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace qx::crypto {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Init, Update, Final of one OpenSSL digest over the parts; they fail only on
// a null context, which cannot happen here.
template <typename Context, std::size_t Size, auto Init, auto Update, auto Final>
std::array<std::uint8_t, Size> digest(std::initializer_list<ByteSpan> parts) {
    Context context;
    Init(&context);
    for (const ByteSpan part : parts) {
        Update(&context, part.data(), part.size());
    }
    std::array<std::uint8_t, Size> out{};
    Final(out.data(), &context);
    return out;
}

} // namespace

Sha1Digest sha1(std::initializer_list<ByteSpan> parts) {
    return digest<SHA_CTX, SHA_DIGEST_LENGTH, SHA1_Init, SHA1_Update, SHA1_Final>(parts);
}

Sha256Digest sha256(std::initializer_list<ByteSpan> parts) {
    return digest<SHA256_CTX, SHA256_DIGEST_LENGTH, SHA256_Init, SHA256_Update, SHA256_Final>(
        parts);
}

Sha512Digest sha512(std::initializer_list<ByteSpan> parts) {
    return digest<SHA512_CTX, SHA512_DIGEST_LENGTH, SHA512_Init, SHA512_Update, SHA512_Final>(
        parts);
}

std::optional<std::vector<std::uint8_t>> rsaOaepEncrypt(std::string_view publicKeyPem,
                                                        ByteSpan message) {
    if (publicKeyPem.size() > INT_MAX) {
        return std::nullopt;
    }
    std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1) {
        return std::nullopt;
    }
    std::size_t length = 0;
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(length);
    if (EVP_PKEY_encrypt(context.get(), out.data(), &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

} // namespace qx::crypto
