/*
 * Puts an RSA private key blob into a newly created, randomly named CryptoAPI container and takes
 * that container away again. The constructor draws the name, creates the container, imports the
 * key and releases the handle, and only then reports a refusal. Creation, deletion and
 * providerInfo() must agree on name, provider and provider type, or they would address different
 * containers.
 */
#include "RsaKeyContainerWin32.h"

#include "SystemLibraryWin32.h"
#include "Tls.h"

#include <array>
#include <bcrypt.h>
#include <cstdio>

namespace qx::net {
namespace {

// The AES provider: its keys sign with SHA-256, which TLS 1.2 asks for.
constexpr const wchar_t* kProvider = MS_ENH_RSA_AES_PROV_W;
constexpr DWORD kProviderType = PROV_RSA_AES;

// The code is printed as eight hex digits, so error 5 reads 0x00000005.
[[noreturn]] void systemRefused(const char* call, DWORD error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", error);
    throw TlsError(std::string("TLS cannot be started: the system cannot hold the client key (") +
                   call + " " + code + ")");
}

// Sixteen random bytes become 32 hex digits (0x3F gives "3f"). CRYPT_NEWKEYSET refuses a name that
// exists, so the name must be fresh.
std::wstring randomName() {
    std::array<UCHAR, 16> random{};
    if (win32::bcrypt().BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        throw TlsError("TLS cannot be started: the system gave no random name for the client key");
    }
    std::wstring name = L"qxinstall client key ";
    constexpr const wchar_t* digits = L"0123456789abcdef";
    for (const UCHAR byte : random) {
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    return name;
}

// Ignores the result and does not throw, so the destructor and the failed-import path can both
// call it. CRYPT_DELETEKEYSET leaves no handle to release.
void deleteContainer(const std::wstring& name) {
    HCRYPTPROV unused = 0;
    CryptAcquireContextW(&unused, name.c_str(), kProvider, kProviderType,
                         CRYPT_DELETEKEYSET | CRYPT_SILENT);
}

// An open handle on the new container. The provider writes the imported key
// to the container's storage no later than when the handle is released.
class NewContainer {
public:
    explicit NewContainer(const std::wstring& name) {
        if (!CryptAcquireContextW(&handle_, name.c_str(), kProvider, kProviderType,
                                  CRYPT_NEWKEYSET | CRYPT_SILENT)) {
            systemRefused("CryptAcquireContext", GetLastError());
        }
    }
    ~NewContainer() { CryptReleaseContext(handle_, 0); }
    NewContainer(const NewContainer&) = delete;
    NewContainer& operator=(const NewContainer&) = delete;

    HCRYPTPROV get() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
};

} // namespace

RsaKeyContainer::RsaKeyContainer(std::span<BYTE> privateKeyBlob) : name_(randomName()) {
    DWORD error = ERROR_SUCCESS;
    {
        const NewContainer container(name_);
        // Stored as the key-exchange key, which both signs and decrypts.
        reinterpret_cast<BLOBHEADER*>(privateKeyBlob.data())->aiKeyAlg = CALG_RSA_KEYX;
        HCRYPTKEY key = 0;
        if (CryptImportKey(container.get(), privateKeyBlob.data(),
                           static_cast<DWORD>(privateKeyBlob.size()), 0, 0, &key)) {
            // Frees only the key handle; the key itself stays in the container.
            CryptDestroyKey(key);
        } else {
            // Read at once, because releasing the container at the end of this block may change
            // the last error.
            error = GetLastError();
        }
    }
    if (error != ERROR_SUCCESS) {
        // A constructor that throws gets no destructor call, so the container has to be deleted
        // here.
        deleteContainer(name_);
        systemRefused("CryptImportKey", error);
    }
}

RsaKeyContainer::~RsaKeyContainer() {
    deleteContainer(name_);
}

CRYPT_KEY_PROV_INFO RsaKeyContainer::providerInfo() {
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = name_.data();
    info.pwszProvName = const_cast<wchar_t*>(kProvider);
    info.dwProvType = kProviderType;
    // Must match the CALG_RSA_KEYX slot the constructor imports into.
    info.dwKeySpec = AT_KEYEXCHANGE;
    return info;
}

} // namespace qx::net
