/*
 * Implements startTls with SChannel, the TLS library of Windows. A credentials handle is made with
 * the client certificate, if any, and the handshake exchanges tokens over the plain stream. The
 * server's certificate is then checked by the code here, chain first and name second, and startTls
 * returns only when the checks the settings ask for have passed. Afterwards writes are encrypted
 * record by record, and reads go through one buffer of received and one of decrypted bytes.
 * Handshake and decryption share the first, because what one step leaves unused is the start of
 * the next message.
 */
#include "ClientCertificateWin32.h"
#include "SystemLibraryWin32.h"
#include "Tls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#define SECURITY_WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h:
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

namespace qx::net {
namespace {

// Plain bytes go out in pieces of at most this size (and never more than one
// TLS record holds), so a large statement is never held twice in memory.
constexpr std::size_t kWritePiece = 16 * 1024;

// For example, 5 becomes 0x00000005. unsigned long has 32 bits on Windows, so the text is ten
// characters and a final zero, which the array holds.
std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const {
        win32::crypt32().CertFreeCertificateContext(certificate);
    }
};
struct StoreClose {
    void operator()(HCERTSTORE store) const { win32::crypt32().CertCloseStore(store, 0); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const {
        win32::crypt32().CertFreeCertificateChain(chain);
    }
};
struct LocalMemoryFree {
    void operator()(void* memory) const { LocalFree(memory); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using StorePtr = std::unique_ptr<void, StoreClose>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Owns the credentials handle of one connection, with the client certificate
// when there is one.
class Credentials {
public:
    explicit Credentials(const ClientCertificate* certificate) {
        SCHANNEL_CRED credentials{};
        credentials.dwVersion = SCHANNEL_CRED_VERSION;
        // TLS 1.0 and 1.1 are broken; servers of the last decade all speak 1.2.
        credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        // The server's certificate is checked by this program against the
        // settings (below), never by the system's defaults alone, and no
        // certificate of the user's is offered by chance.
        credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        // Without a certificate cCreds stays 0 and none is offered. paCred points at a list, here
        // the single local pointer, which must live until the call below returns.
        const CERT_CONTEXT* offered = certificate != nullptr ? certificate->context() : nullptr;
        if (offered != nullptr) {
            credentials.cCreds = 1;
            credentials.paCred = &offered;
        }
        TimeStamp expiry;
        const SECURITY_STATUS status = win32::sspi().AcquireCredentialsHandleW(
            nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
            &credentials, nullptr, nullptr, &handle_, &expiry);
        if (status != SEC_E_OK) {
            throw TlsError("TLS cannot be started: the system refused its credentials (" +
                           hex(static_cast<unsigned long>(status)) + ")");
        }
    }
    // Runs only for a fully constructed object, so a handle the constructor failed to acquire is
    // not freed.
    ~Credentials() { win32::sspi().FreeCredentialsHandle(&handle_); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    CredHandle* get() { return &handle_; }

private:
    CredHandle handle_{};
};

// Every certificate of the PEM files given, in a store of their own. A file
// without one, or one that cannot be read, is refused.
StorePtr readCertificates(const std::vector<std::filesystem::path>& files,
                          const std::string& settingName) {
    StorePtr store(win32::crypt32().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) {
        throw TlsError("TLS cannot be started: out of memory");
    }
    // Counts over all files together: one usable certificate is enough, and a file that yields
    // none, or cannot be opened, is then passed over.
    std::size_t found = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string pem = text.str();
        const std::string begin = "-----BEGIN CERTIFICATE-----";
        const std::string end = "-----END CERTIFICATE-----";
        // Only text between the markers is used, so several certificates, with remarks around
        // them, may share a file. A begin marker with no end marker after it ends the search in
        // that file.
        for (std::size_t at = pem.find(begin); at != std::string::npos;
             at = pem.find(begin, at + 1)) {
            const std::size_t stop = pem.find(end, at);
            if (stop == std::string::npos) {
                break;
            }
            // The end marker belongs to the block: with at 100, stop 1300 and a marker of 25
            // characters, 1300 + 25 - 100 = 1225 characters are taken.
            const std::string block = pem.substr(at, stop + end.size() - at);
            DWORD size = 0;
            // The first call has no output buffer and only asks for the size; the second decodes.
            // A block that cannot be decoded is skipped and not counted.
            if (!win32::crypt32().CryptStringToBinaryA(
                    block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                    nullptr, &size, nullptr, nullptr)) {
                continue;
            }
            std::vector<BYTE> der(size);
            if (win32::crypt32().CryptStringToBinaryA(
                    block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                    der.data(), &size, nullptr, nullptr) &&
                win32::crypt32().CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                                                  der.data(), size,
                                                                  CERT_STORE_ADD_ALWAYS, nullptr)) {
                ++found;
            }
        }
    }
    if (found == 0) {
        std::string names;
        for (const auto& file : files) {
            names += (names.empty() ? "" : ", ") + file.string();
        }
        throw TlsError("The certificate authority in " + settingName + " '" + names +
                       "' cannot be read: no certificate found");
    }
    return store;
}

// The roots the settings name: the ssl-ca file and every file in ssl-capath.
StorePtr settingsRoots(const TlsSettings& settings) {
    std::vector<std::filesystem::path> files;
    std::string names;
    if (!settings.Ca.empty()) {
        files.push_back(settings.Ca);
        names = "ssl-ca";
    }
    if (!settings.CaPath.empty()) {
        std::error_code error;
        // With the error code, a directory that cannot be opened gives an empty range in place of
        // an exception.
        for (const auto& entry : std::filesystem::directory_iterator(settings.CaPath, error)) {
            if (entry.is_regular_file(error)) {
                files.push_back(entry.path());
            }
        }
        // With nothing to read, the directory itself is listed as a file. It yields no
        // certificate, so readCertificates throws with its path in the message.
        if (files.empty()) {
            files.push_back(settings.CaPath);
        }
        names = names.empty() ? "ssl-capath" : "ssl-ca or ssl-capath";
    }
    return readCertificates(files, names);
}

// Several bits can be set at once and the first match wins, so an expired certificate under an
// unknown root is reported as expired.
std::string chainProblem(DWORD status) {
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        return "certificate has expired or is not yet valid";
    }
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
        return "certificate signature failure";
    }
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
        return "certificate is not for a TLS server";
    }
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
        return "unable to get local issuer certificate";
    }
    return "chain status " + hex(status);
}

[[noreturn]] void notTrusted(const std::string& why) {
    throw TlsError("The server's certificate is not trusted: " + why +
                   " (ssl-ca or ssl-capath must name the certificate authority that signed it)");
}

// The server's chain must end at one of the roots the settings name or, when
// they name none, at a root the system trusts.
void verifyChain(const CERT_CONTEXT* server, const TlsSettings& settings) {
    const bool ownRoots = !settings.Ca.empty() || !settings.CaPath.empty();
    StorePtr roots = ownRoots ? settingsRoots(settings) : nullptr;
    // The chain builder looks for issuers in this collection: the certificates the server sent
    // along, which share the store of its own, and the settings' roots. Without the latter, a
    // chain to a private authority could stop short of its root.
    StorePtr pool(win32::crypt32().CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!pool) {
        throw TlsError("TLS cannot be started: out of memory");
    }
    win32::crypt32().CertAddStoreToCollection(pool.get(), server->hCertStore, 0, 0);
    if (roots) {
        win32::crypt32().CertAddStoreToCollection(pool.get(), roots.get(), 0, 0);
    }
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!win32::crypt32().CertGetCertificateChain(nullptr, server, nullptr, pool.get(), &parameters,
                                                  0, nullptr, &built)) {
        notTrusted("no chain could be built (" + hex(GetLastError()) + ")");
    }
    ChainPtr chain(built);
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        notTrusted("no chain could be built");
    }
    // Elements run from the server's certificate up to the root: with one intermediate, cElement
    // is 3 and the root is at index 2.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    // The flags above ask for no revocation check, so bits saying that the revocation status is
    // unknown are no reason to refuse.
    DWORD problems = chain->TrustStatus.dwErrorStatus &
                     ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (roots) {
        // The system does not know the settings' roots; the chain is good when
        // it ends, self-signed, at one of them.
        const CERT_CONTEXT* known = win32::crypt32().CertFindCertificateInStore(
            roots.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
        // A listed intermediate does not count as a root: the last element must be both in the
        // store and self-signed.
        if (known == nullptr ||
            !(simple->rgpElement[simple->cElement - 1]->TrustStatus.dwInfoStatus &
              CERT_TRUST_IS_SELF_SIGNED)) {
            notTrusted("unable to get local issuer certificate");
        }
        win32::crypt32().CertFreeCertificateContext(known);
        // The lookup above settles this one complaint only. Expiry, a bad signature or a wrong
        // usage still refuse the certificate, even under the settings' own roots.
        problems &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    if (problems != CERT_TRUST_NO_ERROR) {
        notTrusted(chainProblem(problems));
    }
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

// A DNS name of a certificate matches the host exactly or, as "*.rest", by
// one leading label.
bool nameMatches(std::wstring_view pattern, std::wstring_view host) {
    // For *.example.com and db.example.com, dot is 2 and .example.com is compared with
    // .example.com: a match. The host a.b.example.com leaves .b.example.com, and example.com
    // leaves .com, so neither matches. A host that begins with a dot has an empty first label and
    // is refused.
    if (pattern.size() > 2 && pattern.substr(0, 2) == L"*.") {
        const std::size_t dot = host.find(L'.');
        return dot != std::wstring_view::npos && dot > 0 &&
               equalIgnoringCase(pattern.substr(1), host.substr(dot));
    }
    return equalIgnoringCase(pattern, host);
}

// The certificate must be made out to the host: its IPv4 address among the
// subjectAltName addresses, or its name among the DNS names (the common name
// counts only for a certificate without DNS names).
void verifyName(const CERT_CONTEXT* server, const std::string& host) {
    const std::wstring wideHost(host.begin(), host.end());
    in_addr address{};
    const bool isAddress = InetPtonA(AF_INET, host.c_str(), &address) == 1;
    bool hasDnsNames = false;
    const CERT_EXTENSION* extension = win32::crypt32().CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, server->pCertInfo->cExtension, server->pCertInfo->rgExtension);
    if (extension != nullptr) {
        CERT_ALT_NAME_INFO* names = nullptr;
        DWORD size = 0;
        if (win32::crypt32().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                                                 extension->Value.pbData, extension->Value.cbData,
                                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
            std::unique_ptr<void, LocalMemoryFree> owner(names);
            for (DWORD i = 0; i < names->cAltEntry; ++i) {
                const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
                if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && isAddress &&
                    entry.IPAddress.cbData == 4 &&
                    std::memcmp(entry.IPAddress.pbData, &address, 4) == 0) {
                    return;
                }
                if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                    // Set even when the name does not match, since the mere presence of DNS names
                    // rules out the common name below.
                    hasDnsNames = true;
                    if (!isAddress && nameMatches(entry.pwszDNSName, wideHost)) {
                        return;
                    }
                }
            }
        }
    }
    if (!isAddress && !hasDnsNames) {
        wchar_t commonName[256] = {};
        win32::crypt32().CertGetNameStringW(server, CERT_NAME_ATTR_TYPE, 0,
                                            const_cast<char*>(szOID_COMMON_NAME), commonName, 256);
        if (nameMatches(commonName, wideHost)) {
            return;
        }
    }
    throw TlsError("The server's certificate is not made out to '" + host +
                   "' (ssl-verify-server-cert is set)");
}

// TLS over another transport with the system's SChannel. SChannel only
// transforms buffers; this class moves their bytes over the plain transport,
// so every wait honours the caller's deadline exactly as the plain one does.
class SchannelTransport final : public Transport {
public:
    // The certificate may be null, which means that none is offered. Members are initialised in
    // the order of their declaration, so it is already stored when the credentials are made from
    // it.
    SchannelTransport(std::unique_ptr<Transport> plain,
                      std::unique_ptr<ClientCertificate> clientCertificate)
        : plain_(std::move(plain)), clientCertificate_(std::move(clientCertificate)),
          credentials_(clientCertificate_.get()) {}

    ~SchannelTransport() override {
        if (haveContext_) {
            win32::sspi().DeleteSecurityContext(&context_);
        }
    }
    SchannelTransport(const SchannelTransport&) = delete;
    SchannelTransport& operator=(const SchannelTransport&) = delete;

    // Each round passes the received bytes to SChannel, sends the token it produces, and then lets
    // the status decide whether to read, go on or stop. It has to finish before writeAll or
    // readSome is used, as they depend on context_ and writeAll on sizes_ too.
    void handshake(const TlsSettings& settings, const std::string& host,
                   Clock::time_point deadline) {
        std::wstring target(host.begin(), host.end());
        bool needInput = false;
        while (true) {
            if (needInput) {
                receiveMore(deadline);
            }
            // Built anew in each round, because SChannel overwrites types and sizes and
            // receiveMore may move the vector's memory.
            SecBuffer input[2] = {
                {static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
            SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outputs{SECBUFFER_VERSION, 1, output};
            unsigned long attributes = 0;
            // The first call has no input, as the client speaks first, and creates context_
            // through the output argument. Later calls pass it in as the existing context,
            // together with the received bytes.
            const SECURITY_STATUS status = win32::sspi().InitializeSecurityContextW(
                credentials_.get(), haveContext_ ? &context_ : nullptr, target.data(),
                kRequirements, 0, 0, haveContext_ ? &inputs : nullptr, 0,
                haveContext_ ? nullptr : &context_, &outputs, &attributes, nullptr);
            haveContext_ = true;
            // Sent before the status is judged, so an alert that comes with an error still reaches
            // the server. The token is copied and SChannel's memory freed first, so a throw from
            // writeAll cannot leak it.
            if (output[0].pvBuffer != nullptr) {
                const std::vector<std::uint8_t> token(
                    static_cast<std::uint8_t*>(output[0].pvBuffer),
                    static_cast<std::uint8_t*>(output[0].pvBuffer) + output[0].cbBuffer);
                win32::sspi().FreeContextBuffer(output[0].pvBuffer);
                plain_->writeAll(token, deadline);
            }
            // The message is not complete yet. incoming_ must stay as it is, so keepExtra is
            // skipped and the next bytes are appended.
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                needInput = true;
                continue;
            }
            keepExtra(input[1]);
            // Bytes left in incoming_ at this point already belong to the records that follow the
            // handshake; decryptNext starts with them.
            if (status == SEC_E_OK) {
                break;
            }
            if (status == SEC_I_CONTINUE_NEEDED) {
                // Leftover bytes are used before more are read. Reading first could wait until the
                // deadline if the server has already sent all it had to.
                needInput = incoming_.empty();
                continue;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asks for a client certificate and none is set
                // (or, says Windows' documentation, the one set was issued by
                // an authority the server did not name): go on without one
                // and let the server decide.
                needInput = false;
                continue;
            }
            throw TlsError("The TLS handshake failed (SChannel " +
                           hex(static_cast<unsigned long>(status)) + ")");
        }

        const CERT_CONTEXT* received = nullptr;
        if (win32::sspi().QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                                  &received) != SEC_E_OK ||
            received == nullptr) {
            notTrusted("the server sent no certificate");
        }
        CertificatePtr server(received);
        if (!settings.Ca.empty() || !settings.CaPath.empty() || settings.VerifyServerCertificate) {
            verifyChain(server.get(), settings);
        }
        if (settings.VerifyServerCertificate) {
            verifyName(server.get(), host);
        }
        if (win32::sspi().QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) !=
            SEC_E_OK) {
            throw TlsError("TLS cannot be started: the system gave no record sizes");
        }
    }

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            // If the system's maximum is 16,384, a statement of 40,000 bytes becomes records with
            // 16,384, 16,384 and 7,232 bytes of data. The handshake must have filled sizes_: with
            // a maximum of 0 the piece would be empty and the loop would not advance.
            const std::size_t piece =
                std::min({bytes.size(), kWritePiece, std::size_t{sizes_.cbMaximumMessage}});
            record_.assign(sizes_.cbHeader + piece + sizes_.cbTrailer, 0);
            std::memcpy(record_.data() + sizes_.cbHeader, bytes.data(), piece);
            // Encryption works in place, so header, data and trailer lie side by side. With sizes
            // of, say, 13, 1000 and 16 the record has 1029 bytes, its data starts at 13 and its
            // trailer at 1013.
            SecBuffer parts[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record_.data()},
                                  {static_cast<unsigned long>(piece), SECBUFFER_DATA,
                                   record_.data() + sizes_.cbHeader},
                                  {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                   record_.data() + sizes_.cbHeader + piece},
                                  {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, parts};
            if (win32::sspi().EncryptMessage(&context_, 0, &message, 0) != SEC_E_OK) {
                throw TransportError(TransportError::Kind::Failed, 0);
            }
            // The sizes are read back from parts, because EncryptMessage may leave the trailer
            // shorter than the space reserved for it.
            plain_->writeAll(std::span(record_.data(), static_cast<std::size_t>(parts[0].cbBuffer +
                                                                                parts[1].cbBuffer +
                                                                                parts[2].cbBuffer)),
                             deadline);
            bytes = bytes.subspan(piece);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        // The rest of a record waits for later calls: 1000 decrypted bytes read with a buffer of
        // 300 come out as 300, 300, 300 and 100, and only then is the next record decrypted.
        // Records are not joined, so a call may return less than the buffer holds.
        while (decrypted_.size() == decryptedTaken_) {
            decryptNext(deadline);
        }
        const std::size_t count = std::min(buffer.size(), decrypted_.size() - decryptedTaken_);
        std::memcpy(buffer.data(), decrypted_.data() + decryptedTaken_, count);
        decryptedTaken_ += count;
        return count;
    }

private:
    static constexpr unsigned long kRequirements =
        ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

    void receiveMore(Clock::time_point deadline) {
        std::uint8_t chunk[16 * 1024];
        const std::size_t count = plain_->readSome(chunk, deadline);
        incoming_.insert(incoming_.end(), chunk, chunk + count);
    }

    // Bytes SChannel did not use belong to the next message.
    void keepExtra(const SecBuffer& extra) {
        // The unused bytes are the tail of incoming_: with 900 bytes received and 200 extra, the
        // first 700 are erased. Without an extra buffer everything was used and all of it goes.
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
            extra.cbBuffer <= incoming_.size()) {
            incoming_.erase(incoming_.begin(),
                            incoming_.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
        } else {
            incoming_.clear();
        }
    }

    // Decrypts the next record into decrypted_, reading as much as it needs.
    void decryptNext(Clock::time_point deadline) {
        decrypted_.clear();
        decryptedTaken_ = 0;
        while (true) {
            if (incoming_.empty()) {
                receiveMore(deadline);
            }
            // Decryption works in place and relabels these four descriptors, which is why they are
            // searched by type below and built anew for each attempt.
            SecBuffer parts[4] = {
                {static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, parts};
            const SECURITY_STATUS status =
                win32::sspi().DecryptMessage(&context_, &message, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                receiveMore(deadline);
                continue;
            }
            if (status == SEC_I_CONTEXT_EXPIRED) {
                throw TransportError(TransportError::Kind::Closed, 0);
            }
            if (status != SEC_E_OK) {
                throw TransportError(TransportError::Kind::Failed, 0);
            }
            const SecBuffer* extra = nullptr;
            for (const auto& part : parts) {
                if (part.BufferType == SECBUFFER_DATA) {
                    // The pointer leads into incoming_, so the data has to be copied before
                    // keepExtra erases or moves those bytes.
                    const auto* data = static_cast<const std::uint8_t*>(part.pvBuffer);
                    decrypted_.insert(decrypted_.end(), data, data + part.cbBuffer);
                } else if (part.BufferType == SECBUFFER_EXTRA) {
                    extra = &part;
                }
            }
            keepExtra(extra != nullptr ? *extra : SecBuffer{0, SECBUFFER_EMPTY, nullptr});
            // A record may carry no data; going on to the next keeps such a record from ending the
            // wait in readSome.
            if (!decrypted_.empty()) {
                return;
            }
        }
    }

    std::unique_ptr<Transport> plain_;
    std::unique_ptr<ClientCertificate> clientCertificate_; // outlives the credentials using it
    Credentials credentials_;
    CtxtHandle context_{};
    bool haveContext_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::vector<std::uint8_t> incoming_;  // received, not yet decrypted
    std::vector<std::uint8_t> decrypted_; // decrypted, not yet handed out
    // How much of decrypted_ has been handed out: at most its size, and equal to it when nothing
    // is left.
    std::size_t decryptedTaken_ = 0;
    std::vector<std::uint8_t> record_; // one outgoing record being encrypted
};

} // namespace

std::unique_ptr<Transport> startTls(std::unique_ptr<Transport> plain, const TlsSettings& settings,
                                    const std::string& host, Clock::time_point deadline) {
    // The transport takes over the plain stream and the certificate. If the handshake throws, both
    // are destroyed with it, so the caller cannot go on over the same stream unencrypted.
    auto transport =
        std::make_unique<SchannelTransport>(std::move(plain), clientCertificate(settings));
    transport->handshake(settings, host, deadline);
    return transport;
}

} // namespace qx::net
