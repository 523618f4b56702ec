#include "LostSession.h"

#include "Catalogue.h"
#include "ConnectionEnd.h"
#include "LockRow.h"
#include "NamedLock.h"
#include "SessionCalls.h"
#include "SessionLimits.h"

#include <chrono>
#include <string>

namespace qx::install {
namespace {

enum class Standing {
    Installing,    // holds the installers' lock here: it is this run's, and may be ended
    Gone,          // no session of that number here, and none holding the lock
    Unknown,       // the number is another session here, or cannot be told
    AnotherServer, // the reopened session reached another server behind the same name
};

// Sessions opened in all to reach the lost one's server behind a name that
// leads to several (a balancer in front of a cluster, DNS round robin).
constexpr int kReachAttempts = 4;

// Where the lost session stands as the server the reopened session reached
// sees it.
Standing standingHere(TMyConnection& reopened, const LockSession& lost, int answerSeconds) {
    const std::string alongside =
        "(SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
        std::to_string(lost.number) + "), " + std::string(lost.identity) + ", CONNECTION_ID()";
    // A reopened session has not lifted the limits that cut answers yet. On
    // a cluster node that refuses named locks, the lock row names the node.
    const std::string sql = lost.namedLock
                                ? "SELECT " + namedLockHeldBy(lost.number) + ", " + alongside
                                : lockRowHeldQuery(lost, alongside);
    ResultSet rows;
    try {
        rows = queryRow(reopened, answersUncut() + sql, answerSeconds);
    } catch (const EMyError&) {
        return Standing::Unknown;
    }
    // Another server's numbers are not ours; nor are this one's since a
    // restart, which start again from low (they only grow while it runs).
    // The identity tells a restart by itself; where only host name and port
    // could be read, a reopened number not above the lost one says so, if a
    // client learned of the restart soon enough.
    if (valueAt(rows, 2) != lost.server) {
        return Standing::AnotherServer;
    }
    if (numberAt(rows, 3).value_or(0) <= lost.number) {
        return Standing::Unknown;
    }
    if (numberAt(rows, 0) == 1U) {
        return Standing::Installing;
    }
    return numberAt(rows, 1) == 0U ? Standing::Gone : Standing::Unknown;
}

// Ends the lost session from the reopened one and waits until it has gone;
// false when it could not be, or the reopened session was lost too.
bool endedHere(TMyConnection& reopened, std::uint64_t lostSession,
               std::chrono::steady_clock::time_point deadline, const InstallSettings& settings) {
    try {
        return endConnection(reopened, lostSession, deadline, settings.answerLimit()) ==
               EndResult::Gone;
    } catch (const EMyError&) {
        return false;
    }
}

} // namespace

bool sessionLost(const EMyError& error, const TMyConnection& connection) {
    return errors::meansLostConnection(error.ErrorCode()) || !connection.Connected();
}

EMyError afterLostSession(TMyConnection& connection, const EMyError& error, const LockSession& lost,
                          const InstallSettings& settings) {
    using text::Id;
    // Lost before the lock was granted: the session had changed nothing and
    // runs nothing of the install. Before the lock's answer neither its server
    // nor its whole number is known (a greeting gives a number's low 32 bits,
    // and a reopened session may reach another server behind the same name),
    // so a number ended could be a stranger's. Should its last request have
    // been granted after all, it holds the lock idle, and a later run ends it
    // as any vanished installer.
    if (!lost.granted) {
        return error.WithAdvice(text::say(Id::LostAskingForLock));
    }
    const std::string number = std::to_string(lost.number);
    switch (endLostSession(connection, lost, settings)) {
    case LostSessionEnd::Ended:
        return error;
    case LostSessionEnd::NotFound:
        return error.WithAdvice(text::say(Id::LostInstallNotFound, {number}));
    case LostSessionEnd::RowLeft:
        return error.WithAdvice(
            text::say(Id::LostInstallRowLeft, {number, std::string(nodeName(lost.server))}));
    case LostSessionEnd::NotStopped:
        break;
    }
    return error.WithAdvice(text::say(Id::LostInstallNotStopped, {number}));
}

LostSessionEnd endLostSession(TMyConnection& connection, const LockSession& lost,
                              const InstallSettings& settings) {
    const auto deadline = connection.Now() + std::chrono::seconds(settings.LockWaitTimeout);
    Standing standing = Standing::AnotherServer;
    for (int attempt = 1; standing == Standing::AnotherServer; ++attempt) {
        if (attempt > kReachAttempts || connection.Now() >= deadline) {
            return LostSessionEnd::NotFound;
        }
        if (attempt > 1) {
            connection.SetConnected(false); // for another server behind the name
        }
        if (!connection.Connected()) {
            try {
                connection.SetConnected(true);
            } catch (const EMyError&) {
                return LostSessionEnd::NotStopped;
            }
        }
        standing = standingHere(connection, lost, settings.answerLimit());
    }
    switch (standing) {
    case Standing::Unknown:
    case Standing::AnotherServer:
        return LostSessionEnd::NotFound;
    case Standing::Installing:
        if (!endedHere(connection, lost.number, deadline, settings)) {
            return LostSessionEnd::NotStopped;
        }
        [[fallthrough]];
    case Standing::Gone:
        // Its named lock went with it; its row on this node did not.
        if (!releaseLockRow(connection, lost, settings)) {
            return LostSessionEnd::RowLeft;
        }
        break;
    }
    return LostSessionEnd::Ended;
}

} // namespace qx::install
