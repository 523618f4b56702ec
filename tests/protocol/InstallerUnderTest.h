#pragma once

#include "FakeInstallServer.h"
#include "InstallCheck.h"
#include "SessionScripts.h"
#include "SetupScript.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::test {

// The window's three components, wired to the fake server.
struct Installer {
    explicit Installer(FakeInstallServer& server) : connection(server.factory()) {
        configureRoot(connection);
        probe.Connection = &connection;
        probe.SQL = {"select * from qx_subsystem"};
        script.Connection = &connection;
        script.SQL = qx::setupScriptLines();
    }

    // The message of the error raised, or "" when the check completed.
    std::string run(int lockWaitSeconds = 5, int readTimeout = 30,
                    qx::install::ProgressWatch* watch = nullptr) {
        try {
            qx::install::RunInstallCheck(
                connection, probe, script,
                qx::InstallSettings{.LockWaitTimeout = lockWaitSeconds, .ReadTimeout = readTimeout},
                watch);
            return "";
        } catch (const EMyError& error) {
            return error.what();
        }
    }

    TMyConnection connection;
    TMyQuery probe;
    TMyQuery script;
};

// The statements logged after the first that starts with first; none when
// no statement starts so, so a missing statement fails the comparison that
// follows rather than reading past the log.
inline std::vector<std::string> statementsAfter(const std::vector<std::string>& log,
                                                std::string_view first) {
    const auto at = std::find_if(log.begin(), log.end(),
                                 [&](const std::string& s) { return s.starts_with(first); });
    return at == log.end() ? std::vector<std::string>{}
                           : std::vector<std::string>(at + 1, log.end());
}

// The last count statements logged, or all of them when there are fewer.
inline std::vector<std::string> lastStatements(const std::vector<std::string>& log,
                                               std::size_t count) {
    return {log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end()};
}

// An intercept that drops the connection at every statement that starts with
// prefix, before the server has seen it.
inline std::function<std::optional<FakeInstallServer::Answer>(const std::string&)>
dropAt(std::string prefix) {
    return [prefix = std::move(prefix)](const std::string& statement) {
        return statement.starts_with(prefix) ? std::optional(FakeInstallServer::drop())
                                             : std::nullopt;
    };
}

// Whether the client sent a statement that starts so.
inline bool sent(const FakeInstallServer& server, std::string_view statement) {
    return std::any_of(server.log.begin(), server.log.end(),
                       [&](const std::string& s) { return s.starts_with(statement); });
}

} // namespace qx::test
