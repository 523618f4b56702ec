#include "../EMyError.h"
#include "Crypto.h"

#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace qx::crypto {
namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

[[noreturn]] void providerFailed(const char* what) {
    throw EMyError(errors::kClientUsage, std::string("OpenSSL could not compute ") + what);
}

template <std::size_t Size>
std::array<std::uint8_t, Size> digest(const EVP_MD* method, const char* name,
                                      std::initializer_list<ByteSpan> parts) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), method, nullptr) != 1) {
        providerFailed(name);
    }
    for (const ByteSpan part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) {
            providerFailed(name);
        }
    }
    std::array<std::uint8_t, Size> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1 || length != Size) {
        providerFailed(name);
    }
    return out;
}

} // namespace

Sha1Digest sha1(std::initializer_list<ByteSpan> parts) {
    return digest<20>(EVP_sha1(), "SHA-1", parts);
}

Sha256Digest sha256(std::initializer_list<ByteSpan> parts) {
    return digest<32>(EVP_sha256(), "SHA-256", parts);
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
