#pragma once

// System DLLs that are not on Windows' KnownDLLs list (crypt32, bcrypt,
// secur32, and schannel, which secur32 loads) would be looked for in the program's own folder first
// if they were static imports: a DLL of that name saved beside the program (a Downloads folder
// holds whatever a browser put there) would run its code at start. So they are not imports; they
// are loaded here from the system folder only, the first time one of their functions is needed, and
// stay loaded.

// bcrypt.h, wincrypt.h and security.h use the types windows.h defines.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

namespace qx::win32 {

// The functions of crypt32.dll this program calls.
struct Crypt32Functions {
    decltype(&::CertAddEncodedCertificateToStore) CertAddEncodedCertificateToStore;
    decltype(&::CertAddStoreToCollection) CertAddStoreToCollection;
    decltype(&::CertCloseStore) CertCloseStore;
    decltype(&::CertCreateCertificateContext) CertCreateCertificateContext;
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore;
    decltype(&::CertFindExtension) CertFindExtension;
    decltype(&::CertFreeCertificateChain) CertFreeCertificateChain;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
    decltype(&::CertGetCertificateChain) CertGetCertificateChain;
    decltype(&::CertGetNameStringW) CertGetNameStringW;
    decltype(&::CertOpenStore) CertOpenStore;
    decltype(&::CertSetCertificateContextProperty) CertSetCertificateContextProperty;
    decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx;
    decltype(&::CryptImportPublicKeyInfoEx2) CryptImportPublicKeyInfoEx2;
    decltype(&::CryptStringToBinaryA) CryptStringToBinaryA;
};

// The functions of bcrypt.dll (CNG) this program calls.
struct BcryptFunctions {
    decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider;
    decltype(&::BCryptCreateHash) BCryptCreateHash;
    decltype(&::BCryptDestroyHash) BCryptDestroyHash;
    decltype(&::BCryptDestroyKey) BCryptDestroyKey;
    decltype(&::BCryptEncrypt) BCryptEncrypt;
    decltype(&::BCryptFinishHash) BCryptFinishHash;
    decltype(&::BCryptGenRandom) BCryptGenRandom;
    decltype(&::BCryptHashData) BCryptHashData;
    decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider;
};

// Each loads its DLL from the system folder on first use and throws EMyError
// (with the DLL's name and the system's reason) when that fails. The tables
// never change once built.
const Crypt32Functions& crypt32();
const BcryptFunctions& bcrypt();
// SChannel through secur32's function table (InitSecurityInterfaceW), the
// one entry point the SSPI calls are reached by; schannel.dll, crypt32 and
// bcrypt are loaded from the system folder before it.
const SecurityFunctionTableW& sspi();

} // namespace qx::win32
