#include "InstallCheck.h"

#include "InstallLock.h"
#include "ScriptSession.h"
#include "SessionCalls.h"
#include "UnfinishedMarker.h"

#include <chrono>

namespace qx::install {
namespace {

constexpr int kUnknownThread = 1094;
constexpr int kLockWaitTimeout = 1205;
constexpr int kDatabaseAccessDenied = 1044;
constexpr int kTableAccessDenied = 1142;

class InstallCheck {
public:
    InstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                 const InstallSettings& settings)
        : connection_(connection), probe_(probe), script_(script), settings_(settings) {}

    void run() {
        if (!connection_.Connected()) {
            connection_.SetConnected(true);
        }
        // A finished install is recognised without the lock: the marker is
        // made before the script touches a table and dropped after its last
        // statement, so a registry without the marker is never half made.
        if (registryPresent(true) && inspectMarker(connection_) != MarkerState::Ours) {
            return;
        }
        InstallLock lock(connection_, connection_.Settings().Database, settings_.LockWaitTimeout);
        // Another copy may have installed while this one waited. A session
        // lost from here on has lost the lock with it, so nothing is repeated.
        const bool registry = registryPresent(false);
        const MarkerState marker = inspectMarker(connection_);
        if (registry && marker != MarkerState::Ours) {
            lock.release();
            return;
        }
        if (marker == MarkerState::Foreign) {
            throw foreignMarkerError();
        }
        install(lock, marker == MarkerState::Ours);
        lock.release();
    }

private:
    // The probe only reads, so after a lost connection (a session the server
    // closed while the window waited, say) it may run once more on the
    // reopened session. Only a missing table means "not installed": on any
    // other refusal the script would drop tables that may hold data.
    bool registryPresent(bool againAfterLoss) {
        for (int attempt = 1;; ++attempt) {
            try {
                probe_.Open();
                probe_.Close();
                return true;
            } catch (const EMyError& error) {
                if (error.ErrorCode() == errors::kNoSuchTable) {
                    return false;
                }
                if (!againAfterLoss || attempt > 1 ||
                    !errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                    throw;
                }
            }
        }
    }

    void install(const InstallLock& lock, bool markerPresent) {
        std::size_t scriptBytes = 0;
        for (const auto piece : script_.TextPieces()) {
            scriptBytes += piece.size();
        }
        checkScriptFits(scriptBytes, lock.maxAllowedPacket());
        // An account that may not create the marker cannot run the script
        // either: its refusal stops the install before any table is touched.
        std::string prepare = scriptSessionSettings(settings_.LockWaitTimeout);
        if (!markerPresent) {
            prepare += ";" + createMarkerStatement();
        }
        try {
            execute(connection_, prepare);
        } catch (const EMyError& error) {
            throw markerRefused(error);
        }
        try {
            script_.Execute();
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode()) || !connection_.Connected()) {
                throw afterLostScript(error, lock.connectionId());
            }
            cleanUpFailedScript();
            throw explained(error);
        }
        dropMarker();
    }

    // The script stopped on the live session: its answers up to the error are
    // read and nothing after it runs. Release a table lock it may hold, so
    // other clients are not blocked while the window waits, and remove the
    // registry, so the next attempt installs again. The registry was missing
    // or unfinished before the script ran, so nothing complete is dropped.
    // The marker goes only once the registry is gone.
    void cleanUpFailedScript() {
        executeQuietly(connection_, "UNLOCK TABLES");
        if (executeQuietly(connection_, "DROP TABLE IF EXISTS qx_subsystem") == 0) {
            executeQuietly(connection_, kDropMarker);
        }
    }

    // The connection died while the script's answers were coming: the server
    // may still be running the script on it. End that connection and wait
    // until it is gone, so nothing this run or the next does runs beside it.
    // The marker stays: how far the script got is not known.
    EMyError afterLostScript(const EMyError& error, std::uint64_t scriptConnection) {
        if (!connection_.Connected()) {
            try {
                connection_.SetConnected(true);
            } catch (const EMyError&) {
            }
        }
        if (connection_.Connected() && endConnection(scriptConnection)) {
            return error;
        }
        return withAdvice(error, "The interrupted installation could not be stopped on the server "
                                 "(connection " +
                                     std::to_string(scriptConnection) +
                                     "). The tables stay marked as unfinished, so a later run "
                                     "installs them again once it has ended");
    }

    bool endConnection(std::uint64_t id) {
        if (id == 0) {
            return false;
        }
        const std::string number = std::to_string(id);
        const int killed = executeQuietly(connection_, "KILL " + number);
        if (killed != 0 && killed != kUnknownThread) {
            return false;
        }
        // A killed statement rolls back before its connection leaves.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(settings_.LockWaitTimeout);
        try {
            while (
                numberAt(query(connection_, "SELECT COUNT(*) FROM information_schema.processlist "
                                            "WHERE id = " +
                                                number),
                         0) != 0U) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return false;
                }
                execute(connection_, "DO SLEEP(0.1)");
            }
        } catch (const EMyError&) {
            return false;
        }
        return true;
    }

    // The session reopens itself after a lost connection without repeating
    // the statement, so a drop lost that way is sent once more. A marker left
    // behind would make the next run install again over complete tables.
    void dropMarker() {
        if (executeQuietly(connection_, kDropMarker) == 0) {
            return;
        }
        try {
            execute(connection_, kDropMarker);
        } catch (const EMyError& error) {
            throw withAdvice(error, "The tables are installed, but their mark as unfinished "
                                    "could not be removed, so a later run installs them again");
        }
    }

    EMyError markerRefused(const EMyError& error) const {
        if (error.ErrorCode() != kTableAccessDenied && error.ErrorCode() != kDatabaseAccessDenied) {
            return error;
        }
        return withAdvice(error, "The installer keeps a table qx_install_unfinished while it "
                                 "installs. The account needs the rights to create, fill, lock "
                                 "and drop tables in database '" +
                                     connection_.Settings().Database + "' to install");
    }

    EMyError explained(const EMyError& error) const {
        if (error.ErrorCode() != kLockWaitTimeout) {
            return error;
        }
        return withAdvice(error,
                          "Another session holds a lock on the permission tables of database '" +
                              connection_.Settings().Database +
                              "' (LOCK TABLES, or a long transaction). End that session or let "
                              "it release the lock, then try again; lock-wait-timeout in the "
                              "[qxinstall] group of the settings file sets how long to wait");
    }

    TMyConnection& connection_;
    TMyQuery& probe_;
    TMyQuery& script_;
    const InstallSettings& settings_;
};

} // namespace

void RunInstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                     const InstallSettings& settings) {
    InstallCheck(connection, probe, script, settings).run();
}

} // namespace qx::install
