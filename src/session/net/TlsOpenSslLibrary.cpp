/*
 * Opens the system's libssl and fills one pointer for each listed OpenSSL function, or throws
 * TlsError at the first that is not found, so callers do not get a partly filled object.
 */
#include "TlsOpenSslLibrary.h"

#include "Tls.h"

#include <dlfcn.h>
#include <string>

namespace qx::net {

std::shared_ptr<const OpenSslLibrary> OpenSslLibrary::load() {
    // libssl of the major version of the headers; its libcrypto comes with it
    // and dlsym finds that library's functions through the same handle.
    const std::string name = "libssl.so." + std::to_string(OPENSSL_VERSION_MAJOR);
    // The constructor is private, which rules out std::make_shared. Ownership starts before
    // dlopen, so a throw below runs the destructor, which closes the handle if one was opened.
    std::shared_ptr<OpenSslLibrary> library(new OpenSslLibrary);
    library->handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle_ == nullptr) {
        throw TlsError("TLS needs OpenSSL " + std::to_string(OPENSSL_VERSION_MAJOR) + " (" + name +
                       "), which cannot be loaded: " + ::dlerror());
    }
#define QX_OPENSSL_LOOKUP(function)                                                                \
    library->function =                                                                            \
        reinterpret_cast<decltype(&::function)>(::dlsym(library->handle_, #function));             \
    if (library->function == nullptr) {                                                            \
        throw TlsError("TLS needs OpenSSL function " #function ", which " + name + " lacks");      \
    }
    QX_OPENSSL_FUNCTIONS(QX_OPENSSL_LOOKUP)
#undef QX_OPENSSL_LOOKUP
    return library;
}

OpenSslLibrary::~OpenSslLibrary() {
    // Null when dlopen failed in load.
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

} // namespace qx::net
