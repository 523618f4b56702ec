#pragma once

#include "../ConnectionSettings.h"
#include "RsaKeyContainerWin32.h"
#include "SystemLibraryWin32.h"

#include <filesystem>
#include <memory>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace qx::net {

// The client certificate the settings name, as SChannel takes it: the first
// certificate of the ssl-cert file, with the RSA private key of the ssl-key
// file (without ssl-key, of the ssl-cert file, as the mariadb client reads it)
// attached through a key container of its own. Further certificates of the
// ssl-cert file (a chain) are not sent.
class ClientCertificate {
public:
    // Throws TlsError naming the setting and the file when a file cannot be
    // read, holds no certificate or no RSA key, the key is protected by a pass
    // phrase, or the key belongs to another certificate. The key's bytes are
    // wiped from this process's memory before it returns.
    ClientCertificate(const std::filesystem::path& certificateFile,
                      const std::filesystem::path& keyFile);

    const CERT_CONTEXT* context() const { return certificate_.get(); }

private:
    struct CertificateFree {
        void operator()(const CERT_CONTEXT* certificate) const {
            win32::crypt32().CertFreeCertificateContext(certificate);
        }
    };

    // Declared first so the certificate, which names the container, goes first.
    std::unique_ptr<RsaKeyContainer> key_;
    std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate_;
};

// The client certificate of the settings, or nullptr when they name none.
// ssl-key without ssl-cert is refused (TlsError).
std::unique_ptr<ClientCertificate> clientCertificate(const TlsSettings& settings);

} // namespace qx::net
