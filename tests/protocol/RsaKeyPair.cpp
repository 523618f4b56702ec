/*
 * Generates an RSA key with OpenSSL and plays the server's side of a MySQL login with it. The
 * public half leaves as PEM text, and bytes encrypted to it come back through decrypt, which
 * unmask calls before it removes the nonce.
 */
#include "RsaKeyPair.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace qx::test {

struct RsaKeyPair::Key {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
};

RsaKeyPair::RsaKeyPair(unsigned bits) : key_(std::make_unique<Key>()) {
    key_->pkey.reset(EVP_RSA_gen(bits));
}

// Defaulted here and not in the header because unique_ptr needs the complete Key type to delete
// it.
RsaKeyPair::~RsaKeyPair() = default;

std::string RsaKeyPair::publicPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_->pkey.get());
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied into a string before bio is
    // freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Bytes RsaKeyPair::decrypt(const Bytes& cipher) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key_->pkey.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_decrypt(context.get(), nullptr, &length, cipher.data(), cipher.size()) != 1) {
        return {};
    }
    // The first call gave an upper bound; the second sets length to the real size.
    Bytes plain(length);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, cipher.data(), cipher.size()) != 1) {
        return {};
    }
    plain.resize(length);
    return plain;
}

Bytes RsaKeyPair::unmask(const Bytes& cipher, const Bytes& nonce) const {
    Bytes plain = decrypt(cipher);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] ^= nonce[i % nonce.size()];
    }
    return plain;
}

} // namespace qx::test
