/*
 * Turns PEM files into a certificate context that leads the system to its private key. The
 * constructor loads the certificate, then the key as a PRIVATEKEYBLOB, and compares their RSA
 * public parts before it gives the blob to a key container and attaches that container to the
 * certificate. The helpers throw FileProblem or NotRsa with a bare reason, which the constructor
 * wraps in a TlsError naming setting and file. Key material moves between steps in SecretBytes, so
 * these buffers are wiped on return and on exceptions alike.
 */
#include "ClientCertificateWin32.h"

#include "PemBlocks.h"
#include "PrivateKeyInfo.h"
#include "Tls.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::net {
namespace {

// Certificate and key files are a few kilobytes; anything this large is not one.
constexpr LONGLONG kLargestFile = 1 << 20;

// Why a file gives no certificate or key; the caller names the setting and
// the file around it.
class FileProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key of another kind than RSA, described for the user.
class NotRsa : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that may hold a private key, in any of its forms: wiped before their
// memory is given back.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size) : bytes_(size), size_(size) {}
    // Wipes bytes_.size() rather than size_, so bytes cut off by shorten() are cleared too.
    // SecureZeroMemory is used because a plain memset before the memory is freed may be optimized
    // away.
    ~SecretBytes() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
    // The buffer itself changes hands, so no second copy of the secret arises; the source keeps an
    // empty vector and size 0, and its destructor has nothing to wipe.
    SecretBytes(SecretBytes&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    // A copy would spread the secret over more memory, and a defaulted move assignment would free
    // the target's old buffer without wiping it.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes& operator=(SecretBytes&&) = delete;

    BYTE* data() { return bytes_.data(); }
    std::span<BYTE> span() { return {bytes_.data(), size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }
    // Shortens the bytes in use; the memory (all of it wiped later) stays.
    void shorten(std::size_t size) { size_ = std::min(size, size_); }

private:
    std::vector<BYTE> bytes_;
    // Bytes in use, never more than bytes_.size(); span() and text() show only these.
    std::size_t size_;
};

// The trailing line break and full stop go, because callers put the text inside a longer sentence.
// When FormatMessageA finds no text it returns length 0, and error 5, say, would become "Windows
// error 5".
std::string systemMessage(DWORD error) {
    std::array<char, 256> text{};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    std::string message(text.data(), length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    char code[32];
    std::snprintf(code, sizeof code, "Windows error %lu", error);
    return message.empty() ? code : message;
}

struct HandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The whole file, read straight into memory that is wiped afterwards.
SecretBytes readFile(const std::filesystem::path& file) {
    const HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        throw FileProblem(systemMessage(GetLastError()));
    }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, and unique_ptr skips its
    // deleter only for null, so the handle is wrapped after that check.
    const std::unique_ptr<void, HandleClose> handle(opened);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(opened, &size)) {
        throw FileProblem(systemMessage(GetLastError()));
    }
    // Checked before the size is used for the allocation and narrowed to the DWORD that ReadFile
    // takes; a file of exactly 1,048,576 bytes still passes.
    if (size.QuadPart > kLargestFile) {
        throw FileProblem("the file is larger than a certificate or key file can be (1 MiB)");
    }
    SecretBytes bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(opened, bytes.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr)) {
        throw FileProblem(systemMessage(GetLastError()));
    }
    // ReadFile may deliver less than the size asked for earlier, for instance at an early end of
    // file; only what arrived counts as text.
    bytes.shorten(read);
    return bytes;
}

// The DER bytes of one PEM block, header and footer included.
SecretBytes decodeBase64(std::string_view block, const char* damaged) {
    // The first call, without a buffer, only asks for the size needed; the second decodes and sets
    // size to the bytes written. Either failure is reported with the caller's text in damaged.
    DWORD size = 0;
    if (!win32::crypt32().CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                               CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                               nullptr)) {
        throw FileProblem(damaged);
    }
    SecretBytes der(size);
    if (!win32::crypt32().CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                               CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                               nullptr, nullptr)) {
        throw FileProblem(damaged);
    }
    der.shorten(size);
    return der;
}

// The file's first certificate: the client's, followed by its chain if any.
const CERT_CONTEXT* readCertificate(const std::filesystem::path& file) {
    // The blocks are views into pem, so it has to outlive the loop. Other blocks are passed over,
    // which lets the certificate share a file with its key in either order.
    SecretBytes pem = readFile(file);
    for (const PemBlock& block : pemBlocks(pem.text())) {
        if (block.label == "CERTIFICATE") {
            SecretBytes der = decodeBase64(block.text, "its first certificate is damaged");
            const CERT_CONTEXT* certificate = win32::crypt32().CertCreateCertificateContext(
                X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.span().size()));
            if (certificate == nullptr) {
                throw FileProblem("its first certificate is damaged");
            }
            // The context holds its own copy of the encoded bytes, so der may go. The caller owns
            // the context and has to free it.
            return certificate;
        }
    }
    throw FileProblem("no certificate found");
}

constexpr const char* kDamagedKey = "the key's data is damaged";

// A PKCS#1 RSAPrivateKey as the PRIVATEKEYBLOB CryptoAPI imports.
SecretBytes rsaPrivateKeyBlob(std::span<const BYTE> der) {
    constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    DWORD size = 0;
    if (!win32::crypt32().CryptDecodeObjectEx(encoding, PKCS_RSA_PRIVATE_KEY, der.data(),
                                              static_cast<DWORD>(der.size()), 0, nullptr, nullptr,
                                              &size)) {
        throw FileProblem(kDamagedKey);
    }
    SecretBytes blob(size);
    // The lower bound is 8 + 12 = 20 bytes. keyBelongsTo copies the RSAPUBKEY out of this blob
    // without a check of its own and relies on it.
    if (!win32::crypt32().CryptDecodeObjectEx(encoding, PKCS_RSA_PRIVATE_KEY, der.data(),
                                              static_cast<DWORD>(der.size()), 0, nullptr,
                                              blob.data(), &size) ||
        size < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) {
        throw FileProblem(kDamagedKey);
    }
    blob.shorten(size);
    return blob;
}

// The file's first private key, which must be an RSA key without a pass
// phrase, as a PRIVATEKEYBLOB.
SecretBytes readPrivateKeyBlob(const std::filesystem::path& file) {
    SecretBytes pem = readFile(file);
    for (const PemBlock& block : pemBlocks(pem.text())) {
        // Matches every kind of private key label, so the first such block decides: each path
        // below returns or throws, and later keys are not tried.
        if (!block.label.ends_with("PRIVATE KEY")) {
            continue;
        }
        // PKCS#8 shows encryption in the label, while the older form keeps a label such as "RSA
        // PRIVATE KEY" and adds a Proc-Type line. Testing both before decoding gives the user
        // "encrypted" instead of "damaged".
        if (block.label == "ENCRYPTED PRIVATE KEY" ||
            block.text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
            throw FileProblem("the key is encrypted");
        }
        if (block.label == "RSA PRIVATE KEY") {
            SecretBytes der = decodeBase64(block.text, kDamagedKey);
            return rsaPrivateKeyBlob(der.span());
        }
        if (block.label == "PRIVATE KEY") {
            SecretBytes der = decodeBase64(block.text, kDamagedKey);
            // info->privateKey points into der, which therefore has to live until
            // rsaPrivateKeyBlob has returned.
            const auto info = readPrivateKeyInfo(der.span());
            if (!info) {
                throw FileProblem(kDamagedKey);
            }
            if (info->algorithm == KeyAlgorithm::Rsa) {
                return rsaPrivateKeyBlob(info->privateKey);
            }
            throw NotRsa(info->algorithm == KeyAlgorithm::EllipticCurve
                             ? "an elliptic-curve (EC) key"
                             : "a key of another kind than RSA");
        }
        if (block.label == "EC PRIVATE KEY") {
            throw NotRsa("an elliptic-curve (EC) key");
        }
        // Reached by labels such as "DSA PRIVATE KEY"; the text is worded to follow "is" in the
        // constructor's message.
        throw NotRsa("a '" + std::string(block.label) + "'");
    }
    throw FileProblem("no private key found");
}

// The RSA modulus and exponent of the key are the certificate's.
bool keyBelongsTo(const CERT_CONTEXT* certificate, std::span<const BYTE> privateKeyBlob) {
    // A certificate with a key other than RSA cannot match, as the blob is always RSA. It gives
    // false, like a public key that cannot be decoded, so the user is told that the two do not
    // belong together.
    const CERT_PUBLIC_KEY_INFO& publicKey = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (publicKey.Algorithm.pszObjId == nullptr ||
        std::string_view(publicKey.Algorithm.pszObjId) != szOID_RSA_RSA) {
        return false;
    }
    DWORD size = 0;
    if (!win32::crypt32().CryptDecodeObjectEx(
            X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, publicKey.PublicKey.pbData,
            publicKey.PublicKey.cbData, 0, nullptr, nullptr, &size)) {
        return false;
    }
    std::vector<BYTE> publicKeyBlob(size);
    if (!win32::crypt32().CryptDecodeObjectEx(
            X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, publicKey.PublicKey.pbData,
            publicKey.PublicKey.cbData, 0, nullptr, publicKeyBlob.data(), &size)) {
        return false;
    }
    // Both blobs: BLOBHEADER, RSAPUBKEY, then the modulus (bitlen / 8 bytes).
    constexpr std::size_t modulusAt = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    RSAPUBKEY ofCertificate{};
    RSAPUBKEY ofKey{};
    std::memcpy(&ofCertificate, publicKeyBlob.data() + sizeof(BLOBHEADER), sizeof ofCertificate);
    std::memcpy(&ofKey, privateKeyBlob.data() + sizeof(BLOBHEADER), sizeof ofKey);
    // For a 2048-bit key this is 256 bytes, so each blob needs at least 20 + 256 = 276. The
    // private blob goes on with the secret numbers after the modulus, hence the comparison of this
    // stretch alone. The size tests stand before memcmp so that it cannot read past either blob.
    const std::size_t modulusSize = ofKey.bitlen / 8;
    return ofCertificate.bitlen == ofKey.bitlen && ofCertificate.pubexp == ofKey.pubexp &&
           size >= modulusAt + modulusSize && privateKeyBlob.size() >= modulusAt + modulusSize &&
           std::memcmp(publicKeyBlob.data() + modulusAt, privateKeyBlob.data() + modulusAt,
                       modulusSize) == 0;
}

} // namespace

ClientCertificate::ClientCertificate(const std::filesystem::path& certificateFile,
                                     const std::filesystem::path& keyFile) {
    const std::string certificateName = certificateFile.string();
    const std::string keyName = keyFile.string();
    // Stored in the member at once, so the context is freed if a later step throws.
    try {
        certificate_.reset(readCertificate(certificateFile));
    } catch (const FileProblem& problem) {
        throw TlsError("The client certificate in ssl-cert '" + certificateName +
                       "' cannot be read: " + problem.what());
    }
    // A lambda called on the spot lets the key be initialized from inside a try block; SecretBytes
    // has no assignment, so it could not be declared first and filled later.
    SecretBytes privateKey = [&] {
        try {
            return readPrivateKeyBlob(keyFile);
        } catch (const FileProblem& problem) {
            throw TlsError("The private key in ssl-key '" + keyName +
                           "' cannot be read (a key protected by a pass phrase cannot be used): " +
                           problem.what());
        } catch (const NotRsa& kind) {
            throw TlsError("The private key in ssl-key '" + keyName + "' is " + kind.what() +
                           "; the Windows build takes RSA client keys only");
        }
    }();
    // Compared before the container is created, so a mismatched pair never gets one.
    if (!keyBelongsTo(certificate_.get(), privateKey.span())) {
        throw TlsError("The private key in ssl-key '" + keyName +
                       "' does not belong to the certificate in ssl-cert '" + certificateName +
                       "'");
    }
    key_ = std::make_unique<RsaKeyContainer>(privateKey.span());
    // The property tells the system where the key is, not the key itself, so key_ has to stay
    // alive as long as the certificate is in use.
    CRYPT_KEY_PROV_INFO where = key_->providerInfo();
    if (!win32::crypt32().CertSetCertificateContextProperty(
            certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &where)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", GetLastError());
        throw TlsError(std::string("TLS cannot be started: the system cannot attach the client key "
                                   "to its certificate (") +
                       code + ")");
    }
}

std::unique_ptr<ClientCertificate> clientCertificate(const TlsSettings& settings) {
    if (settings.Certificate.empty() && settings.Key.empty()) {
        return nullptr;
    }
    if (settings.Certificate.empty()) {
        throw TlsError("ssl-key is set without ssl-cert; the client certificate needs both");
    }
    // With ssl-cert alone, the same path is passed twice: the file is read once for its
    // certificate and again for its key.
    return std::make_unique<ClientCertificate>(
        settings.Certificate, settings.Key.empty() ? settings.Certificate : settings.Key);
}

} // namespace qx::net
