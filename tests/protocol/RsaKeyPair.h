#pragma once

#include "PacketBytes.h"

#include <memory>
#include <string>

// An RSA key pair made for a test, with OpenSSL's own OAEP (SHA-1) decryption
// as a MySQL server performs it.
namespace qx::test {

class RsaKeyPair {
public:
    explicit RsaKeyPair(unsigned bits);
    ~RsaKeyPair();

    std::string publicPem() const;
    // Empty when the bytes do not decrypt under this key.
    Bytes decrypt(const Bytes& cipher) const;
    // What the server recovers from an encrypted password: the plain text XOR the nonce.
    Bytes unmask(const Bytes& cipher, const Bytes& nonce) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace qx::test
