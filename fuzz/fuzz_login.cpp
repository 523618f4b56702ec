// The whole login after the greeting: the method the greeting names, switch
// requests, more-data packets and the server's public key, all from whatever
// answers at the configured port. Every input must end in an accepted login or
// an EMyError, within a few steps, and the password must never leave in clear
// over a link without TLS.
//
// Input: one byte of options (bit 0 TLS, bit 1 a key file, bit 2 fetching the
// key allowed), then frames: the greeting, then the server's login packets.

#include "EMyError.h"
#include "FuzzPackets.h"
#include "protocol/Login.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::string_view kPassword = "fuzz-secret-password";

// A real RSA public key, so the encrypting paths run to the end.
constexpr std::string_view kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA6R9xx+eX0Iaf1/FlWNxG\n"
    "4+VqIPR0+4akvN/FdO1U4t2QUK1SNuUJ/HPm08twymTFd8VoZhWgOOCHuAO+RMEZ\n"
    "rh0ZX8zKTPz108QnHMA9/HUAvT2soCprzF0qhTeiEIES4PV5XQKJ64Wb6Vr1Cb3C\n"
    "gwsb2CMp8Hh4QgtuS9vCB+DDIHuGa4X7zYbCAYlRQQxgOPhmpUjC5E0c8YjejCoG\n"
    "rlkzU8xt14WsNOLkHqe+62eAVnF46PzXKufONjt5KIv20pWGvFsJeoYtkE6GAa/h\n"
    "BXrYpPWIYPxtUPE+BD+hnoVX38QkTuwtFy/XQZPQfLsh60yePxGotrsiiPhqlRj5\n"
    "8wIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

bool holdsPassword(const std::vector<std::uint8_t>& bytes) {
    return std::search(bytes.begin(), bytes.end(), kPassword.begin(), kPassword.end()) !=
           bytes.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t options = data[0];
    const auto packets = qx::fuzz::splitFrames({data + 1, size - 1});
    if (packets.empty()) {
        return 0;
    }
    qx::protocol::LoginCredentials credentials;
    credentials.user = "root";
    credentials.password = std::string(kPassword);
    credentials.database = "velmora";
    credentials.tls = (options & 1) != 0;
    if ((options & 2) != 0) {
        credentials.serverPublicKey = std::string(kPublicKey);
    }
    credentials.mayFetchServerPublicKey = (options & 4) != 0;
    const bool tls = credentials.tls;
    try {
        qx::protocol::LoginExchange login(qx::protocol::parseGreeting(packets.front()),
                                          std::move(credentials));
        if (!tls && holdsPassword(login.handshakeResponse())) {
            std::abort();
        }
        // Switch, key request, key, full authentication: never more answers than that.
        int answers = 0;
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const auto step = login.next(packets[i]);
            if (step.action == qx::protocol::LoginStep::Action::Accepted) {
                break;
            }
            if (step.action == qx::protocol::LoginStep::Action::Send &&
                (++answers > 4 || (!tls && holdsPassword(step.bytes)))) {
                std::abort();
            }
        }
    } catch (const EMyError&) {
    }
    return 0;
}
