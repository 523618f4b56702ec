#include "InstallCheck.h"

#include "AccountLimit.h"
#include "Catalogue.h"
#include "ConnectionEnd.h"
#include "InstallLock.h"
#include "ScriptSession.h"
#include "ServerFeatures.h"
#include "ServerIdentity.h"
#include "SessionCalls.h"
#include "SessionLimits.h"
#include "UnfinishedMarker.h"
#include "WaitErrors.h"
#include "net/TcpTransport.h"

#include <chrono>
#include <optional>

namespace qx::install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStatusAutocommit = 0x0002;
constexpr int kDatabaseAccessDenied = 1044;
using text::Id;
using text::say;

class InstallCheck {
public:
    InstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                 const InstallSettings& settings)
        : connection_(connection), probe_(probe), script_(script), settings_(settings) {}

    void run() {
        if (!connection_.Connected()) {
            connection_.SetConnected(true);
        }
        requireClientsServerReached();
        // A finished install is recognised without the lock: the marker is
        // made before the script touches a table and dropped after its last
        // statement, so a registry without the marker is never half made.
        if (registryPresent(true) && markerState(true) == MarkerState::Absent) {
            return;
        }
        installUnderLock();
    }

private:
    // Where the same settings send the mariadb client to a local socket, the
    // server reached over TCP must be the one behind it before anything is
    // decided: one round trip more, for such settings only.
    void requireClientsServerReached() {
        const ConnectionSettings& settings = connection_.Settings();
        if (settings.LocalSocket.empty()) {
            return;
        }
        // The first statement of the session: the limits that cut answers go first.
        const ResultSet rows =
            queryRow(connection_, answersUncut() + "SELECT " + std::string(kServerIdentityColumns),
                     settings_.answerLimit());
        requireClientsServer(settings,
                             {valueAt(rows, 0).value_or(""), valueAt(rows, 1).value_or(""),
                              valueAt(rows, 2).value_or("")},
                             net::localHostName());
    }

    void installUnderLock() {
        // Under autocommit off, the reads above opened a transaction whose
        // metadata locks would block another installer's script while this
        // one waits for it; the lock statement ends it. Unknown counts as off.
        const auto status = connection_.LastServerStatus();
        const bool transactionMayBeOpen = !status || (*status & kStatusAutocommit) == 0;
        // From here on a lost session may have left a statement of ours
        // running on the server, holding the lock: that session is ended
        // while the lock is still ours, before anything else happens.
        const std::uint64_t session = connection_.ServerConnectionId();
        std::optional<InstallLock> lock;
        try {
            lock.emplace(connection_, settings_, transactionMayBeOpen);
            // Another copy may have installed while this one waited.
            const bool registry = registryPresent(false);
            const MarkerState marker = markerState(false);
            if (!registry || marker == MarkerState::Ours) {
                install(*lock, marker == MarkerState::Ours);
            }
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                throw afterLostSession(error, session);
            }
            throw;
        }
        lock->release();
    }

    // The probe only reads, so after a lost connection (a session the server
    // closed while the window waited, say) it may run once more on the
    // reopened session. Only a missing table means "not installed": on any
    // other refusal the script would drop tables that may hold data. Its wait
    // for another session's lock on the table is bounded like every other,
    // and the site's limits that cut answers are lifted, in the same round trip.
    bool registryPresent(bool againAfterLoss) {
        for (int attempt = 1;; ++attempt) {
            try {
                TMyQuery bounded = probe_;
                bounded.SQL.insert(
                    bounded.SQL.begin(),
                    probeSessionSettings(settings_.LockWaitTimeout, connection_.ServerVersion()));
                bounded.CommandTimeout = settings_.lockedAnswerLimit();
                bounded.Open();
                bounded.Close();
                return true;
            } catch (const EMyError& error) {
                if (error.ErrorCode() == errors::kNoSuchTable) {
                    return false;
                }
                if (isEndedWait(error)) {
                    throw explainEndedWait(error, say(Id::TheRegistryTable), database(),
                                           settings_.LockWaitTimeout, say(Id::NothingChanged));
                }
                if (!againAfterLoss || attempt > 1 ||
                    !errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                    throw;
                }
            }
        }
    }

    // Absent, ours, or (withRegistry) the registry gone meanwhile; any other
    // table of that name, or one that cannot be read, is refused: the tables
    // may be half made.
    MarkerState markerState(bool withRegistry) {
        MarkerState marker = MarkerState::Absent;
        try {
            marker = inspectMarker(connection_, settings_.lockedAnswerLimit(), withRegistry);
        } catch (const EMyError& error) {
            throw explainEndedWait(error, say(Id::TheMarkerTable), database(),
                                   settings_.LockWaitTimeout, say(Id::NothingChanged));
        }
        if (marker == MarkerState::Foreign) {
            throw foreignMarkerError();
        }
        return marker;
    }

    void install(const InstallLock& lock, bool markerPresent) {
        std::size_t scriptBytes = 0;
        for (const auto piece : script_.TextPieces()) {
            scriptBytes += piece.size();
        }
        checkScriptFits(scriptBytes, lock.maxAllowedPacket());
        // An account that may not create the marker cannot run the script
        // either: its refusal stops the install before any table is touched.
        std::string prepare = scriptSessionSettings(
            settings_.LockWaitTimeout, knowsLockWaitTimeout(connection_.ServerVersion()),
            lock.charactersLatin1());
        if (!markerPresent) {
            prepare.append(";").append(createMarkerStatement());
        }
        try {
            execute(connection_, prepare, settings_.lockedAnswerLimit());
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode())) {
                throw;
            }
            if (isEndedWait(error)) {
                throw explainEndedWait(error, say(Id::TheMarkerTable), database(),
                                       settings_.LockWaitTimeout, say(Id::NothingChanged));
            }
            throw markerRefused(error, database());
        }
        // Each of the script's answers may wait for a lock, within its bound.
        script_.CommandTimeout = settings_.lockedAnswerLimit();
        const auto deadline = Clock::now() + std::chrono::seconds(settings_.LockWaitTimeout);
        try {
            script_.Execute();
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                throw;
            }
            const bool cleaned = cleanUpFailedScript(deadline, lock.connectionId());
            throw explainedScriptError(error, cleaned);
        }
        dropMarker();
    }

    // The script stopped on the live session: its answers up to the error are
    // read and nothing after it runs. Release a table lock it may hold, so
    // other clients are not blocked while the window waits, and remove the
    // registry, so the next attempt installs again. The registry was missing
    // or unfinished before the script ran, so nothing complete is dropped.
    // The marker goes only once the registry is gone. The clean-up's waits
    // end with the script's own bound, not a new one. A session lost on the
    // way ends it: the reopened one holds no lock, and another installer may
    // be at work by then. Returns whether the marker is gone.
    bool cleanUpFailedScript(Clock::time_point deadline, std::uint64_t lockSession) {
        const auto sameSession = [&] { return connection_.ServerConnectionId() == lockSession; };
        executeQuietly(connection_, "UNLOCK TABLES", settings_.answerLimit());
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
        const int wait = static_cast<int>(std::max<long long>(left, 1));
        const std::string bound = lockWaitBound(wait, connection_.ServerVersion());
        if (!sameSession() ||
            executeQuietly(connection_, bound + "DROP TABLE IF EXISTS qx_subsystem",
                           settings_.answerLimit(wait)) != 0) {
            return false;
        }
        return sameSession() &&
               executeQuietly(connection_, kDropMarker, settings_.answerLimit(wait)) == 0;
    }

    // A session lost after the probe: the server may still be running our
    // statement on it (the script above all), holding the lock. End that
    // connection and wait until it is gone, so nothing this run or the next
    // does runs beside it. Only once the reopened session has shown that the
    // number is ours on the server it reached: elsewhere it is a stranger's
    // session, perhaps the hospital's own application. The marker stays: how
    // far the script got is not known.
    EMyError afterLostSession(const EMyError& error, std::uint64_t lostSession) {
        if (!connection_.Connected()) {
            try {
                connection_.SetConnected(true);
            } catch (const EMyError&) {
            }
        }
        const auto deadline = Clock::now() + std::chrono::seconds(settings_.LockWaitTimeout);
        if (connection_.Connected() && connection_.ServerConnectionId() != lostSession) {
            const auto here =
                InstallLock::lostSessionHere(connection_, lostSession, settings_.answerLimit());
            if (here == InstallLock::LostSession::Gone) {
                return error;
            }
            if (here == InstallLock::LostSession::Unknown) {
                return error.WithAdvice(
                    say(Id::LostInstallNotFound, {std::to_string(lostSession)}));
            }
            if (endConnection(connection_, lostSession, deadline, settings_.answerLimit()) ==
                EndResult::Gone) {
                InstallLock::releaseRowOfEnded(connection_, lostSession,
                                               settings_.lockedAnswerLimit());
                return error;
            }
        }
        return error.WithAdvice(say(Id::LostInstallNotStopped, {std::to_string(lostSession)}));
    }

    // A drop the server refused is sent once more. One lost with the
    // connection is not: the reopened session holds no lock, and another
    // installer's marker may be there by then; the run ends as a lost session
    // and the next one installs again.
    void dropMarker() {
        try {
            execute(connection_, kDropMarker, settings_.lockedAnswerLimit());
            return;
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                throw;
            }
        }
        try {
            execute(connection_, kDropMarker, settings_.lockedAnswerLimit());
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                throw;
            }
            throw error.WithAdvice(say(Id::MarkNotRemoved));
        }
    }

    EMyError explainedScriptError(const EMyError& error, bool cleaned) const {
        const std::string outcome =
            say(cleaned ? Id::PartlyMadeTablesRemoved : Id::TablesStayUnfinished);
        if (isEndedWait(error)) {
            return explainEndedWait(error, say(Id::ThePermissionTables), database(),
                                    settings_.LockWaitTimeout, outcome);
        }
        if (error.ErrorCode() == kDatabaseAccessDenied) {
            return error.WithAdvice(say(Id::LockTablesRightNeeded, {outcome, database()}));
        }
        return cleaned ? error : error.WithAdvice(outcome);
    }

    const std::string& database() const { return connection_.Settings().Database; }

    TMyConnection& connection_;
    TMyQuery& probe_;
    TMyQuery& script_;
    const InstallSettings& settings_;
};

} // namespace

void RunInstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                     const InstallSettings& settings) {
    try {
        InstallCheck(connection, probe, script, settings).run();
    } catch (const EMyError& error) {
        // Every statement counts against an account's hourly limits, the
        // install check's own as much as the script's.
        throw withAccountLimit(error);
    }
}

} // namespace qx::install
