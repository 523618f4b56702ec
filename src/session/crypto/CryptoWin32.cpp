/*
 * Computes SHA digests and RSA-OAEP encryption with Windows' CNG and crypt32. A digest opens a
 * provider, feeds the parts in order to one hash object and finishes it; a failed step raises an
 * error. Encryption turns the PEM text into DER, then into a decoded key structure, then into a
 * CNG key, and gives an empty result when a step fails, except that missing OAEP support raises.
 * Small owner types release the handles and memory on every way out, exceptions included.
 */
#include "../net/SystemLibraryWin32.h"
#include "Crypto.h"
#include "EMyError.h"

#include <climits>
#include <memory>

// bcrypt.h and wincrypt.h use the types windows.h defines, so it comes first.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

namespace qx::crypto {
namespace {

constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);

// NTSTATUS is signed and error codes have the top bit set, so they are negative;
// kStatusNotImplemented fails this test too.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The digest functions return plain arrays with no empty value to signal failure, so a failure has
// to be thrown.
[[noreturn]] void providerFailed(const char* what) {
    throw EMyError(errors::kClientUsage,
                   std::string("The Windows cryptography provider could not compute ") + what);
}

class AlgorithmProvider {
public:
    // Does not throw: a failed open leaves the handle null, which digest() checks through get()
    // and the destructor skips.
    explicit AlgorithmProvider(LPCWSTR algorithm) {
        if (!succeeded(
                win32::bcrypt().BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
            handle_ = nullptr;
        }
    }
    ~AlgorithmProvider() {
        if (handle_ != nullptr) {
            win32::bcrypt().BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// CNG handles are void pointers, so a unique_ptr<void> can own them with these deleters, which are
// not called for null.
struct HashFree {
    void operator()(void* hash) const {
        win32::bcrypt().BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash));
    }
};
struct KeyFree {
    void operator()(void* key) const {
        win32::bcrypt().BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key));
    }
};
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Size must be the algorithm's own digest length, because BCryptFinishHash rejects a buffer of
// another size.
template <std::size_t Size>
std::array<std::uint8_t, Size> digest(LPCWSTR algorithm, const char* name,
                                      std::initializer_list<ByteSpan> parts) {
    const AlgorithmProvider provider(algorithm);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (provider.get() == nullptr || !succeeded(win32::bcrypt().BCryptCreateHash(
                                         provider.get(), &rawHash, nullptr, 0, nullptr, 0, 0))) {
        providerFailed(name);
    }
    // Declared after provider, so the hash is destroyed before the algorithm handle is closed.
    const std::unique_ptr<void, HashFree> hash(rawHash);
    for (const ByteSpan part : parts) {
        // ULONG has 32 bits: without this check a part of 2^32 + 1 bytes would be hashed as a
        // single byte. The const_cast only suits the API's signature; the input is not written.
        if (part.size() > ULONG_MAX ||
            !succeeded(win32::bcrypt().BCryptHashData(rawHash, const_cast<PUCHAR>(part.data()),
                                                      static_cast<ULONG>(part.size()), 0))) {
            providerFailed(name);
        }
    }
    std::array<std::uint8_t, Size> out{};
    if (!succeeded(win32::bcrypt().BCryptFinishHash(rawHash, out.data(),
                                                    static_cast<ULONG>(out.size()), 0))) {
        providerFailed(name);
    }
    return out;
}

// PEM text to the DER bytes between its header and footer.
std::optional<std::vector<std::uint8_t>> pemToDer(std::string_view pem) {
    if (pem.size() > ULONG_MAX) {
        return std::nullopt;
    }
    DWORD length = 0;
    // With a null buffer this call only reports the length needed; the second call decodes into a
    // buffer of that size.
    if (!win32::crypt32().CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                               CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr,
                                               nullptr)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> der(length);
    if (!win32::crypt32().CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                               CRYPT_STRING_BASE64HEADER, der.data(), &length,
                                               nullptr, nullptr)) {
        return std::nullopt;
    }
    der.resize(length);
    return der;
}

} // namespace

Sha1Digest sha1(std::initializer_list<ByteSpan> parts) {
    return digest<20>(BCRYPT_SHA1_ALGORITHM, "SHA-1", parts);
}

Sha256Digest sha256(std::initializer_list<ByteSpan> parts) {
    return digest<32>(BCRYPT_SHA256_ALGORITHM, "SHA-256", parts);
}

Sha512Digest sha512(std::initializer_list<ByteSpan> parts) {
    return digest<64>(BCRYPT_SHA512_ALGORITHM, "SHA-512", parts);
}

std::optional<std::vector<std::uint8_t>> rsaOaepEncrypt(std::string_view publicKeyPem,
                                                        ByteSpan message) {
    const auto der = pemToDer(publicKeyPem);
    if (!der || message.size() > ULONG_MAX) {
        return std::nullopt;
    }
    CERT_PUBLIC_KEY_INFO* rawInfo = nullptr;
    DWORD infoLength = 0;
    // The allocation flag makes crypt32 allocate the structure and store its address in rawInfo,
    // to be released with LocalFree.
    if (!win32::crypt32().CryptDecodeObjectEx(
            X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der->data(), static_cast<DWORD>(der->size()),
            CRYPT_DECODE_ALLOC_FLAG, nullptr, &rawInfo, &infoLength)) {
        return std::nullopt;
    }
    // The structure's inner pointers, such as the algorithm identifier, lie in this same block, so
    // it has to live until the key is imported.
    const std::unique_ptr<void, LocalFreeDeleter> info(rawInfo);
    // A well-formed public key of another kind, such as an elliptic curve one, decodes as well and
    // is turned away here.
    if (std::string_view(rawInfo->Algorithm.pszObjId) != szOID_RSA_RSA) {
        return std::nullopt;
    }
    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (!win32::crypt32().CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, rawInfo, 0, nullptr,
                                                      &rawKey)) {
        return std::nullopt;
    }
    const std::unique_ptr<void, KeyFree> key(rawKey);
    // SHA-1 is named here for OAEP, and the label is empty; both sides must agree on these or
    // decryption fails.
    BCRYPT_OAEP_PADDING_INFO padding{const_cast<LPWSTR>(BCRYPT_SHA1_ALGORITHM), nullptr, 0};
    auto* input = const_cast<PUCHAR>(message.data());
    const auto inputLength = static_cast<ULONG>(message.size());
    // Called twice, first for the output size and then for the data. A 2048-bit key takes at most
    // 256 - 2 * 20 - 2 = 214 message bytes; a longer message makes a call fail, and the result is
    // empty.
    auto encrypt = [&](PUCHAR output, ULONG size, ULONG* length) {
        const NTSTATUS status =
            win32::bcrypt().BCryptEncrypt(rawKey, input, inputLength, &padding, nullptr, 0, output,
                                          size, length, BCRYPT_PAD_OAEP);
        // Raised rather than returned as false, so that a system without OAEP is not taken for a
        // bad key or an overlong message.
        if (status == kStatusNotImplemented) {
            // wine's bcrypt (8.0) has RSA with PKCS #1 v1.5 padding only.
            throw EMyError(errors::kAuthPluginError,
                           "This system's cryptography (CNG) cannot encrypt with RSA-OAEP, which "
                           "the login needs without TLS; turn on TLS ([client] ssl=1)");
        }
        return succeeded(status);
    };
    ULONG length = 0;
    if (!encrypt(nullptr, 0, &length)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(length);
    if (!encrypt(out.data(), length, &length)) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

} // namespace qx::crypto
