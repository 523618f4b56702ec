#include "SystemLibraryWin32.h"

#include "EMyError.h"

#include <memory>
#include <string>
#include <type_traits>

namespace qx::win32 {

namespace {

struct LibraryFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer>;

std::string narrowName(const wchar_t* name) {
    std::string text;
    for (; *name != L'\0'; ++name) {
        text += static_cast<char>(*name); // DLL names here are ASCII
    }
    return text;
}

// Loads a DLL from the system folder and from nowhere else: not the
// program's folder, not the current folder, not PATH. Windows 8 and later,
// and Windows 7 with KB2533623, take LOAD_LIBRARY_SEARCH_SYSTEM32 (its
// dependencies are then looked for there too); they are the systems that
// have AddDllDirectory. Elsewhere the DLL is named by its full path, and
// LOAD_WITH_ALTERED_SEARCH_PATH makes its dependencies searched from the
// system folder first.
ModuleHandle loadFromSystemFolder(const wchar_t* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr) {
        return ModuleHandle(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    }
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) {
        return nullptr;
    }
    folder.resize(length);
    const std::wstring path = folder + L'\\' + name;
    return ModuleHandle(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* name)
        : name_(narrowName(name)), module_(loadFromSystemFolder(name)) {
        if (!module_) {
            throw EMyError(errors::kClientUsage, "Cannot load " + name_ +
                                                     " from the Windows system folder (error " +
                                                     std::to_string(GetLastError()) + ")");
        }
    }

    template <typename Function> void resolve(Function& function, const char* symbol) const {
        const FARPROC address = GetProcAddress(module_.get(), symbol);
        if (address == nullptr) {
            throw EMyError(errors::kClientUsage,
                           "The Windows system's " + name_ + " has no function " + symbol);
        }
        // void (*)() is the one function pointer type a cast between
        // unrelated function types may pass through without a warning.
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    }

private:
    std::string name_;
    ModuleHandle module_;
};

// A DLL's function table together with the module that must stay loaded
// while the table is used.
template <typename Table> struct LoadedTable {
    SystemLibrary library;
    Table table{};
};

LoadedTable<Crypt32Functions> loadCrypt32() {
    LoadedTable<Crypt32Functions> loaded{SystemLibrary(L"crypt32.dll")};
    const SystemLibrary& library = loaded.library;
    Crypt32Functions& table = loaded.table;
    library.resolve(table.CertAddEncodedCertificateToStore, "CertAddEncodedCertificateToStore");
    library.resolve(table.CertAddStoreToCollection, "CertAddStoreToCollection");
    library.resolve(table.CertCloseStore, "CertCloseStore");
    library.resolve(table.CertCreateCertificateContext, "CertCreateCertificateContext");
    library.resolve(table.CertFindCertificateInStore, "CertFindCertificateInStore");
    library.resolve(table.CertFindExtension, "CertFindExtension");
    library.resolve(table.CertFreeCertificateChain, "CertFreeCertificateChain");
    library.resolve(table.CertFreeCertificateContext, "CertFreeCertificateContext");
    library.resolve(table.CertGetCertificateChain, "CertGetCertificateChain");
    library.resolve(table.CertGetNameStringW, "CertGetNameStringW");
    library.resolve(table.CertOpenStore, "CertOpenStore");
    library.resolve(table.CertSetCertificateContextProperty, "CertSetCertificateContextProperty");
    library.resolve(table.CryptDecodeObjectEx, "CryptDecodeObjectEx");
    library.resolve(table.CryptImportPublicKeyInfoEx2, "CryptImportPublicKeyInfoEx2");
    library.resolve(table.CryptStringToBinaryA, "CryptStringToBinaryA");
    return loaded;
}

LoadedTable<BcryptFunctions> loadBcrypt() {
    LoadedTable<BcryptFunctions> loaded{SystemLibrary(L"bcrypt.dll")};
    const SystemLibrary& library = loaded.library;
    BcryptFunctions& table = loaded.table;
    library.resolve(table.BCryptCloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
    library.resolve(table.BCryptCreateHash, "BCryptCreateHash");
    library.resolve(table.BCryptDestroyHash, "BCryptDestroyHash");
    library.resolve(table.BCryptDestroyKey, "BCryptDestroyKey");
    library.resolve(table.BCryptEncrypt, "BCryptEncrypt");
    library.resolve(table.BCryptFinishHash, "BCryptFinishHash");
    library.resolve(table.BCryptGenRandom, "BCryptGenRandom");
    library.resolve(table.BCryptHashData, "BCryptHashData");
    library.resolve(table.BCryptOpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    return loaded;
}

// secur32 loads SChannel (schannel.dll) by name, and schannel.dll imports
// crypt32 and bcrypt. Where the system cannot keep the program's folder out
// of the search for those (Windows 7 without KB2533623), a by-name load finds
// a module of that name already loaded instead: so all three are loaded from
// the system folder first.
struct SecurityInterface {
    SystemLibrary schannel;
    SystemLibrary library;
    const SecurityFunctionTableW* table = nullptr;
};

SecurityInterface loadSecurityInterface() {
    crypt32();
    bcrypt();
    SecurityInterface loaded{SystemLibrary(L"schannel.dll"), SystemLibrary(L"secur32.dll")};
    decltype(&::InitSecurityInterfaceW) initialize = nullptr;
    loaded.library.resolve(initialize, "InitSecurityInterfaceW");
    loaded.table = initialize();
    if (loaded.table == nullptr) {
        throw EMyError(errors::kClientUsage,
                       "The Windows system's secur32.dll gave no security function table");
    }
    return loaded;
}

} // namespace

// Built on the first call (C++ makes that safe across threads) and constant
// from then on; a failed load is retried by the next call.
const Crypt32Functions& crypt32() {
    static const LoadedTable<Crypt32Functions> loaded = loadCrypt32();
    return loaded.table;
}

const BcryptFunctions& bcrypt() {
    static const LoadedTable<BcryptFunctions> loaded = loadBcrypt();
    return loaded.table;
}

const SecurityFunctionTableW& sspi() {
    static const SecurityInterface loaded = loadSecurityInterface();
    return *loaded.table;
}

} // namespace qx::win32
