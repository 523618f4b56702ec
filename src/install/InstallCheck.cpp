#include "InstallCheck.h"

#include "AccountLimit.h"
#include "Catalogue.h"
#include "InstallLock.h"
#include "InstalledTables.h"
#include "LostSession.h"
#include "ScriptSession.h"
#include "ServerFeatures.h"
#include "ServerIdentity.h"
#include "SessionCalls.h"
#include "SessionLimits.h"
#include "UnfinishedMarker.h"
#include "WaitErrors.h"
#include "net/TcpTransport.h"

#include <algorithm>
#include <chrono>

namespace qx::install {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStatusAutocommit = 0x0002;
using text::Id;
using text::say;

class InstallCheck {
public:
    InstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                 const InstallSettings& settings, ProgressWatch* watch)
        : connection_(connection), probe_(probe), script_(script), settings_(settings),
          watch_(watch) {}

    void run() {
        if (!connection_.Connected()) {
            if (watch_ != nullptr) {
                watch_->connecting(serverHost(connection_.Settings()), connection_.Settings().Port);
            }
            connection_.SetConnected(true);
        }
        stepIs(CheckStatus::Step::WaitingForLock);
        requireClientsServerReached();
        if (installedWithoutLock()) {
            return;
        }
        requireWritableServer();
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

    // Behind a balancer, root (allowed to write despite read_only) would
    // install into a replica and end as if done, the primary still empty.
    void requireWritableServer() {
        if (settings_.InstallOnReadOnly) {
            return;
        }
        const ResultSet rows =
            queryRow(connection_, "SELECT @@GLOBAL.read_only", settings_.answerLimit());
        if (numberAt(rows, 0).value_or(0) == 0) {
            return;
        }
        const ConnectionSettings& settings = connection_.Settings();
        throw EMyError(
            errors::kClientUsage,
            say(Id::ReadOnlyServer, {serverHost(settings) + ":" + std::to_string(settings.Port)}),
            say(Id::ReadOnlyAdvice));
    }

    void installUnderLock() {
        // The session's first statement set autocommit on. Should the
        // server not say so, the reads above may have opened a transaction
        // whose metadata locks would block another installer's script while
        // this one waits for it; the lock statement then ends it.
        const auto status = connection_.LastServerStatus();
        const bool transactionMayBeOpen = !status || (*status & kStatusAutocommit) == 0;
        // From here on a lost session may have left a statement of ours
        // running on the server, holding the lock: that session is ended
        // while the lock is still ours, before anything else happens.
        InstallLock lock(connection_, settings_, [this](const LockHolder& holder) {
            if (watch_ != nullptr) {
                watch_->installerHolds(holder);
            }
        });
        try {
            stepIs(CheckStatus::Step::WaitingForInstaller);
            lock.take(transactionMayBeOpen);
            stepIs(CheckStatus::Step::WaitingForLock);
            // Another copy may have installed while this one waited.
            const bool registry = registryPresent();
            const MarkerState marker = markerState();
            if (!registry || marker == MarkerState::Ours) {
                install(lock, marker == MarkerState::Ours);
            }
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                // The lock's answer gave the session's whole number and its
                // server's name.
                throw afterLostSession(connection_, error, lock.session(), settings_);
            }
            throw;
        }
        lock.release();
    }

    // A finished install is recognised without the lock: the marker is made
    // before the script touches a table and dropped after its last statement,
    // so a registry without the marker is never half made. Both reads only
    // read, so after a lost connection (a session the server closed while the
    // window waited, say) they run once more on the reopened session.
    bool installedWithoutLock() {
        for (int attempt = 1;; ++attempt) {
            const std::uint64_t probeSession = connection_.ServerConnectionId();
            const auto sent = connection_.Now();
            try {
                return probeWithMarker();
            } catch (const EMyError& error) {
                // Sent once more only on a session reopened for it.
                if (attempt > 1 || stopRequested() || !sessionLost(error, connection_) ||
                    !connection_.Connected()) {
                    throw;
                }
                const bool answerLimitRanOut =
                    connection_.Now() - sent >= std::chrono::seconds(settings_.lockedAnswerLimit());
                endProbeWaitingForLock(probeSession, answerLimitRanOut);
            }
        }
    }

    // A server older than 5.5 bounds no wait for a table lock: a probe that
    // met one waits until the answer limit gave it up, and goes on waiting on
    // the server. Found there, waiting for a lock, it is ended, and the held
    // lock is named; sending it again would only wait as long once more. A
    // server that ended it itself as the old socket closed (a newer one behind
    // a proxy that greets as old) leaves only the answer limit run out on a
    // server that answers the reopened session: the same lock, named the same
    // way, and the probe not sent again.
    void endProbeWaitingForLock(std::uint64_t probeSession, bool answerLimitRanOut) {
        if (knowsLockWaitTimeout(connection_.ServerVersion()) || probeSession == 0) {
            return;
        }
        const std::string id = std::to_string(probeSession);
        // The probe's own text tells it from the statements of a stranger
        // that reused the number.
        const std::string probeText = probe_.SQL.empty() ? std::string() : probe_.SQL.front();
        const ResultSet rows =
            query(connection_,
                  "SELECT id FROM information_schema.processlist WHERE id = " + id +
                      " AND user = SUBSTRING_INDEX(USER(), '@', 1) AND info LIKE '%" + probeText +
                      "%' AND (state LIKE '%lock%' OR state = 'Waiting for table')",
                  settings_.answerLimit());
        if (rows.rowCount() != 0) {
            executeQuietly(connection_, "KILL " + id, settings_.answerLimit());
        } else if (!answerLimitRanOut) {
            return;
        }
        const int waited = settings_.lockedAnswerLimit();
        throw EMyError(
            errors::kClientUsage,
            say(Id::OldServerLockWait, {connection_.ServerVersion(),
                                        text::saySeconds(static_cast<unsigned long long>(waited))}),
            say(Id::LockHeldByAnotherSession,
                {say(Id::TheRegistryTable), database(), say(Id::NothingChanged),
                 text::saySeconds(static_cast<unsigned long long>(waited))}));
    }

    // The probe, unchanged, the check that the registry's five companions are
    // there as tables, and the marker read that opens the registry first and
    // holds it: one round trip. The server stops at the first statement that
    // fails, so which one failed says what it means.
    bool probeWithMarker() {
        TMyQuery read = boundedProbe();
        // Ahead of the tables' check: the session's settings, a line of their
        // own, and the probe, one statement over its lines.
        const std::size_t beforeTablesCheck = read.SQL.size() - probe_.SQL.size() + 1;
        std::string tablesCheck = ";";
        tablesCheck += installedTablesCheck();
        read.SQL.push_back(std::move(tablesCheck));
        std::string marker = ";";
        marker += markerQuery(true);
        read.SQL.push_back(std::move(marker));
        ResultSet rows;
        try {
            rows = connection_.runStatement(read.TextPieces(), TMyAnswerMode::RequireLastResultSet,
                                            read.CommandTimeout);
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                throw;
            }
            if (connection_.CompletedStatements() < beforeTablesCheck) {
                return probeRefused(error);
            }
            if (connection_.CompletedStatements() == beforeTablesCheck) {
                return tablesChecked(error);
            }
            return markerState([&] { return markerStateOf(error, true, database()); }) ==
                   MarkerState::Absent;
        }
        return markerState([&] { return markerStateOf(rows, database()); }) == MarkerState::Absent;
    }

    // The registry answered and its companions did not: an install that
    // stopped half way (its marker there), or one started or cleaned up
    // since, is decided under the lock; one that finished since is installed. Anything else is not
    // this program's install and is left as it is.
    bool tablesChecked(const EMyError& error) {
        if (isEndedWait(error)) {
            throw explainEndedWait(error, say(Id::ThePermissionTables), database(),
                                   settings_.LockWaitTimeout, say(Id::NothingChanged));
        }
        // An account that may not read them all cannot tell a complete install
        // from a half one.
        if (error.ErrorCode() == errors::kTableAccessDenied ||
            error.ErrorCode() == errors::kDatabaseAccessDenied) {
            throw error.WithAdvice(
                say(Id::CannotTellInstalled, {database(), say(Id::MarkerGrant, {database()})}));
        }
        if (!meansTablesNotInstalled(error)) {
            throw error;
        }
        if (markerState() == MarkerState::Ours) {
            return false;
        }
        const TablesFound found = tablesFound(connection_, settings_.answerLimit());
        switch (found.state) {
        case TablesFound::State::Unfinished:
        case TablesFound::State::RegistryMissing:
            return false;
        case TablesFound::State::Complete:
            return true;
        case TablesFound::State::NotInstalled:
            break;
        }
        throw *found.refusal;
    }

    // The probe with its wait for another session's lock on the table bounded
    // like every other, in the same round trip.
    TMyQuery boundedProbe() const {
        TMyQuery bounded = probe_;
        // A line of its own: the probe's lock wait bound where the server
        // knows it, and the site's limits that would cut answers lifted.
        bounded.SQL.insert(bounded.SQL.begin(), probeSessionSettings(settings_.LockWaitTimeout,
                                                                     connection_.ServerVersion()));
        bounded.CommandTimeout = settings_.lockedAnswerLimit();
        return bounded;
    }

    // Only a missing table means "not installed": on any other refusal the
    // script would drop tables that may hold data.
    bool registryPresent() {
        TMyQuery bounded = boundedProbe();
        try {
            bounded.Open();
        } catch (const EMyError& error) {
            return probeRefused(error);
        }
        bounded.Close();
        return true;
    }

    bool probeRefused(const EMyError& error) const {
        if (error.ErrorCode() == errors::kNoSuchTable) {
            return false;
        }
        if (isEndedWait(error)) {
            throw explainEndedWait(error, say(Id::TheRegistryTable), database(),
                                   settings_.LockWaitTimeout, say(Id::NothingChanged));
        }
        throw error;
    }

    // Absent, ours, or (on the read that opens the registry) the registry
    // gone meanwhile; any other table of that name, or one that cannot be
    // read, is refused: the tables may be half made.
    MarkerState markerState() {
        ResultSet rows;
        try {
            rows = query(connection_, markerQuery(false), settings_.lockedAnswerLimit());
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                throw;
            }
            return markerState([&] { return markerStateOf(error, false, database()); });
        }
        return markerState([&] { return markerStateOf(rows, database()); });
    }

    template <typename Read> MarkerState markerState(Read read) {
        MarkerState marker = MarkerState::Absent;
        try {
            marker = read();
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
        // The statements are separated by ';' and hold none themselves.
        const auto statements =
            static_cast<std::size_t>(std::count(prepare.begin(), prepare.end(), ';')) + 1;
        try {
            execute(connection_, prepare, settings_.lockedAnswerLimit());
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                throw;
            }
            // Only the last statement, when it makes the marker, is about the marker.
            const bool markerItself =
                !markerPresent && connection_.CompletedStatements() + 1 == statements;
            if (!markerItself) {
                throw settingsRefused(error);
            }
            if (isEndedWait(error)) {
                throw explainEndedWait(error, say(Id::TheMarkerTable), database(),
                                       settings_.LockWaitTimeout, say(Id::NothingChanged));
            }
            throw withMissingEngine(markerRefused(error, database()));
        }
        // Each of the script's answers may wait for a lock, within its bound.
        stepIs(CheckStatus::Step::RunningScript);
        script_.CommandTimeout = settings_.lockedAnswerLimit();
        const auto deadline = connection_.Now() + std::chrono::seconds(settings_.LockWaitTimeout);
        try {
            script_.Execute();
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                throw;
            }
            const bool cleaned = cleanUpFailedScript(deadline, lock);
            if (!lock.onLockSession()) {
                // Lost during the clean-up: the old session may still be
                // dropping the registry, holding the lock.
                throw afterLostSession(connection_, explainedScriptError(error, cleaned),
                                       lock.session(), settings_);
            }
            throw withViewsNamed(connection_, explainedScriptError(error, cleaned),
                                 settings_.answerLimit());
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
    bool cleanUpFailedScript(Clock::time_point deadline, const InstallLock& lock) {
        const auto sameSession = [&] { return lock.onLockSession(); };
        executeQuietly(connection_, "UNLOCK TABLES", settings_.answerLimit());
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(deadline - connection_.Now()).count();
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

    // A drop the server refused is sent once more. One lost with the
    // connection is not: the reopened session holds no lock, and another
    // installer's marker may be there by then; the run ends as a lost session
    // and the next one installs again.
    void dropMarker() {
        try {
            execute(connection_, kDropMarker, settings_.lockedAnswerLimit());
            return;
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
                throw;
            }
        }
        try {
            execute(connection_, kDropMarker, settings_.lockedAnswerLimit());
        } catch (const EMyError& error) {
            if (sessionLost(error, connection_)) {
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
        if (error.ErrorCode() == errors::kDatabaseAccessDenied) {
            return error.WithAdvice(say(Id::LockTablesRightNeeded, {outcome, database()}));
        }
        return cleaned ? error : error.WithAdvice(outcome);
    }

    const std::string& database() const { return connection_.Settings().Database; }

    void stepIs(CheckStatus::Step step) {
        if (watch_ != nullptr) {
            watch_->statements(step, settings_);
        }
    }

    bool stopRequested() const { return watch_ != nullptr && watch_->stopRequested(); }

    TMyConnection& connection_;
    TMyQuery& probe_;
    TMyQuery& script_;
    const InstallSettings& settings_;
    ProgressWatch* watch_;
};

} // namespace

void RunInstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                     const InstallSettings& settings, ProgressWatch* watch) {
    try {
        InstallCheck(connection, probe, script, settings, watch).run();
    } catch (const EMyError& error) {
        // Every statement counts against an account's hourly limits, the
        // install check's own as much as the script's.
        throw withAccountLimit(error);
    }
}

} // namespace qx::install
