#include "ServerIdentity.h"

#include "Catalogue.h"
#include "EMyError.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qx::install {
namespace {

bool sameHostName(std::string_view left, std::string_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(a) == lower(b);
           });
}

// The path with every link resolved, as far as it exists.
std::filesystem::path resolved(const std::string& path) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal() : canonical;
}

} // namespace

void requireClientsServer(const ConnectionSettings& settings, const ServerIdentity& reached,
                          const std::string& thisMachine) {
    if (settings.LocalSocket.empty()) {
        return;
    }
    const bool sameMachine = sameHostName(reached.HostName, thisMachine);
    const bool sameSocket =
        !reached.Socket.empty() && resolved(reached.Socket) == resolved(settings.LocalSocket);
    const bool samePort = reached.Port == std::to_string(settings.Port);
    if (sameMachine && sameSocket && samePort) {
        return;
    }
    const std::string host = settings.Server.empty() ? thisMachine : settings.Server;
    const std::string port = std::to_string(settings.Port);
    const std::string reachedServer =
        reached.Socket.empty()
            ? text::say(text::Id::ReachedServerHasNoSocket, {reached.HostName, reached.Port})
            : text::say(text::Id::ReachedServerIs,
                        {reached.HostName, reached.Port, reached.Socket});
    throw EMyError(errors::kClientUsage,
                   text::say(text::Id::OtherServerThanSocket,
                             {settings.LocalSocket, host, port, reachedServer}));
}

} // namespace qx::install
