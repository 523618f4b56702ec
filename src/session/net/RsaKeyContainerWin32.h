#pragma once

#include <span>
#include <string>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace qx::net {

// A CryptoAPI key container of this process's own, holding one RSA private
// key. SChannel signs with a client certificate's key by opening the container
// the certificate names (CERT_KEY_PROV_INFO_PROP_ID); the SChannel of wine 8
// reads only such a stored container, not a key held in memory. The container
// gets a fresh random name and is deleted with this object, so the key stays
// on the disk (the user's profile; wine's registry) only while TLS may need it.
class RsaKeyContainer {
public:
    // Imports a PRIVATEKEYBLOB (what crypt32 decodes PKCS_RSA_PRIVATE_KEY
    // into) as the container's key-exchange key. Throws TlsError when the
    // system refuses.
    explicit RsaKeyContainer(std::span<BYTE> privateKeyBlob);
    ~RsaKeyContainer();
    RsaKeyContainer(const RsaKeyContainer&) = delete;
    RsaKeyContainer& operator=(const RsaKeyContainer&) = delete;

    // Where SChannel finds the key; points into this object.
    CRYPT_KEY_PROV_INFO providerInfo();

private:
    std::wstring name_;
};

} // namespace qx::net
