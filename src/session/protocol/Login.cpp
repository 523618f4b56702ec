#include "Login.h"

#include "../crypto/Ed25519.h"
#include "ByteReader.h"
#include "EMyError.h"
#include "Scramble.h"

#include <algorithm>

namespace qx::protocol {
namespace {

constexpr std::size_t kNonceLength = 20;
constexpr std::size_t kOldNonceLength = 8;
constexpr std::size_t kEd25519NonceLength = 32;

LoginStep send(std::vector<std::uint8_t> bytes) {
    return {LoginStep::Action::Send, std::move(bytes)};
}

std::span<const std::uint8_t> nonceOf(std::span<const std::uint8_t> data, std::size_t length) {
    if (data.size() < length) {
        ByteReader::malformed();
    }
    return data.first(length);
}

} // namespace

LoginExchange::LoginExchange(const ServerGreeting& greeting, LoginCredentials credentials)
    : credentials_(std::move(credentials)), challenge_(greeting.challenge),
      capabilities_(clientCapabilities(greeting.capabilities, credentials_.tls)),
      initialMethod_(kNativePassword), switchAllowed_(pluginAuth()) {
    if (!switchAllowed_) {
        return;
    }
    // Answer with the server's default method when its first answer can go out
    // at once; otherwise with the native one, and the server switches to the
    // account's method if that differs.
    const std::string_view offered = greeting.authMethod;
    const bool longAnswers = (capabilities_ & kClientPluginAuthLenencData) != 0;
    // An RSA-encrypted password (256 bytes and more) fits a handshake response
    // only with length-encoded answers.
    const bool sha256Ready =
        credentials_.tls || credentials_.password.empty() ||
        (credentials_.serverPublicKey ? longAnswers : credentials_.mayFetchServerPublicKey);
    if (offered == kCachingSha2Password || (offered == kSha256Password && sha256Ready) ||
        (offered == kClearPassword && credentials_.tls)) {
        initialMethod_ = offered;
    }
}

std::vector<std::uint8_t> LoginExchange::handshakeResponse() {
    const auto answer = startMethod(initialMethod_, challenge_);
    return buildHandshakeResponse(capabilities_, credentials_.user, answer, credentials_.database,
                                  initialMethod_, credentials_.characterSet);
}

LoginStep LoginExchange::next(std::span<const std::uint8_t> packet) {
    // PAM asks its further questions as bare packets (a kind byte, then the
    // prompt); each gets the password, a few times at most.
    constexpr int kMostDialogAnswers = 3;
    constexpr std::uint8_t kDialogQuestionKinds = 0x02 | 0x04; // password, or echoed text
    if (stage_ == Stage::DialogAnswered && !packet.empty() && (packet[0] & ~std::uint8_t{1}) != 0 &&
        (packet[0] & ~(kDialogQuestionKinds | 1)) == 0) {
        if (++dialogAnswers_ >= kMostDialogAnswers) {
            ByteReader::malformed();
        }
        return send(nulTerminatedPassword(credentials_.password));
    }
    const AuthReply reply = parseAuthReply(packet);
    switch (reply.kind) {
    case AuthReply::Kind::Accepted:
        if (stage_ == Stage::KeyRequested) {
            ByteReader::malformed();
        }
        return {};
    case AuthReply::Kind::OldPasswordRequest:
        // Asked once, after the native answer, by servers from before plugin
        // authentication, and by MariaDB for its old-password accounts even
        // when plugins were announced: a switch to the pre-4.1 answer.
        if (method_ != kNativePassword || stage_ != Stage::Answered ||
            (pluginAuth() && !switchAllowed_)) {
            ByteReader::malformed();
        }
        switchAllowed_ = false;
        stage_ = Stage::PasswordSent;
        return send(oldPasswordScramble(challenge_, credentials_.password));
    case AuthReply::Kind::SwitchRequest:
        // MariaDB goes on to an account's next method (IDENTIFIED VIA ed25519
        // OR mysql_native_password) when one fails: each method at most once.
        if (!switchAllowed_ && !nextMethodOfTheAccount(reply.method)) {
            ByteReader::malformed();
        }
        switchedTo_.push_back(reply.method);
        switchAllowed_ = false;
        return send(startMethod(reply.method, reply.data));
    case AuthReply::Kind::MoreData:
        switchAllowed_ = false;
        return moreData(reply.data);
    }
    ByteReader::malformed();
}

// Once a method has given its last answer; the answer to the greeting was a
// guess the server may switch away from and back to.
bool LoginExchange::nextMethodOfTheAccount(std::string_view method) const {
    constexpr std::size_t kMostMethods = 4;
    const bool methodDone = stage_ == Stage::PasswordSent ||
                            (stage_ == Stage::Answered && method_ != kCachingSha2Password);
    return pluginAuth() && methodDone && switchedTo_.size() < kMostMethods &&
           std::find(switchedTo_.begin(), switchedTo_.end(), method) == switchedTo_.end();
}

std::vector<std::uint8_t> LoginExchange::startMethod(std::string_view method,
                                                     std::span<const std::uint8_t> nonce) {
    method_ = method;
    stage_ = Stage::Answered;
    const std::string& password = credentials_.password;
    if (method == kNativePassword) {
        return nativePasswordScramble(nonceOf(nonce, kNonceLength), password);
    }
    if (method == kOldPassword) {
        return oldPasswordScramble(nonceOf(nonce, kOldNonceLength), password);
    }
    if (method == kCachingSha2Password) {
        const auto first = nonceOf(nonce, kNonceLength);
        nonce_.assign(first.begin(), first.end());
        return cachingSha2Scramble(nonce_, password);
    }
    if (method == kSha256Password) {
        const auto first = nonceOf(nonce, kNonceLength);
        nonce_.assign(first.begin(), first.end());
        if (password.empty() && !credentials_.tls) {
            stage_ = Stage::PasswordSent;
            return {0}; // nothing to protect
        }
        return passwordOrKeyRequest(kSha256RequestPublicKey);
    }
    if (method == kClearPassword) {
        if (!credentials_.tls) {
            refuseUnprotected("sends the password as it stands; this program does so only over "
                              "TLS ([client] ssl=1)");
        }
        stage_ = Stage::PasswordSent;
        return nulTerminatedPassword(password);
    }
    if (method == kEd25519) {
        // MariaDB's ed25519: the server's nonce signed with the key pair
        // the password makes.
        const auto message = nonceOf(nonce, kEd25519NonceLength);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(password.data());
        const auto signature = crypto::ed25519Sign({bytes, password.size()}, message);
        stage_ = Stage::PasswordSent;
        return {signature.begin(), signature.end()};
    }
    if (method == kDialog) {
        // PAM's questions, answered with the password as it stands.
        if (!credentials_.tls) {
            refuseUnprotected("sends the password as it stands; this program does so only over "
                              "TLS ([client] ssl=1)");
        }
        stage_ = Stage::DialogAnswered;
        return nulTerminatedPassword(password);
    }
    throw EMyError(errors::kAuthPluginCannotLoad,
                   "Authentication plugin '" + std::string(method) +
                       "' cannot be loaded: the account '" + credentials_.user +
                       "' logs in with a method this program does not speak (it speaks "
                       "mysql_native_password, ed25519, caching_sha2_password, sha256_password, "
                       "mysql_old_password, and PAM's dialog and mysql_clear_password over TLS). "
                       "Give the account one of those, for example ALTER USER ... IDENTIFIED VIA "
                       "mysql_native_password USING PASSWORD('...') or IDENTIFIED VIA ed25519 "
                       "USING PASSWORD('...')");
}

// The SHA-2 methods' full authentication: the password as it stands over TLS,
// otherwise encrypted with the server's key from the settings' file or, where
// allowed, from the server.
std::vector<std::uint8_t> LoginExchange::passwordOrKeyRequest(std::uint8_t keyRequest) {
    if (credentials_.tls) {
        stage_ = Stage::PasswordSent;
        return nulTerminatedPassword(credentials_.password);
    }
    if (credentials_.serverPublicKey) {
        stage_ = Stage::PasswordSent;
        return encrypted(*credentials_.serverPublicKey, "from [qxinstall] server-public-key-path");
    }
    if (credentials_.mayFetchServerPublicKey) {
        stage_ = Stage::KeyRequested;
        return {keyRequest};
    }
    refuseUnprotected(
        "sends the password only encrypted: name the server's public key file in [qxinstall] "
        "server-public-key-path, or allow fetching the key from the server with [qxinstall] "
        "get-server-public-key=1 (only on a link no one else can reach), or turn on TLS "
        "([client] ssl=1)");
}

std::vector<std::uint8_t> LoginExchange::encrypted(std::string_view key, std::string_view where) {
    auto answer = rsaEncryptedPassword(nonce_, credentials_.password, key);
    if (!answer) {
        throw EMyError(errors::kAuthPluginError,
                       "The server's public key (" + std::string(where) +
                           ") cannot encrypt the password for '" + credentials_.user +
                           "': it is not an RSA public key in PEM format, or the password is "
                           "longer than the key allows");
    }
    return std::move(*answer);
}

LoginStep LoginExchange::moreData(const std::vector<std::uint8_t>& data) {
    if (stage_ == Stage::KeyRequested) {
        stage_ = Stage::PasswordSent;
        return send(encrypted(parsePublicKey(data), "sent by the server"));
    }
    if (method_ != kCachingSha2Password || stage_ != Stage::Answered || data.size() != 1) {
        ByteReader::malformed();
    }
    if (data[0] == kFastAuthSuccess) {
        stage_ = Stage::FastAuthDone;
        return {LoginStep::Action::Wait, {}};
    }
    if (data[0] == kPerformFullAuthentication) {
        return send(passwordOrKeyRequest(kCachingSha2RequestPublicKey));
    }
    ByteReader::malformed();
}

void LoginExchange::refuseUnprotected(std::string_view why) const {
    throw EMyError(errors::kAuthPluginError, "The account '" + credentials_.user +
                                                 "' logs in with " + method_ + ", which " +
                                                 std::string(why));
}

} // namespace qx::protocol
