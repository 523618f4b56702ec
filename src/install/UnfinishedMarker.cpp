#include "UnfinishedMarker.h"

#include "Catalogue.h"
#include "SessionCalls.h"

namespace qx::install {
namespace {

constexpr std::string_view kMarkerComment = "qxinstall: the permission tables are not complete";

// The subquery names the marker table, so the statement fails with "does not
// exist" (1146) when there is none and the account may see it, and is refused
// when the account may not; only a readable marker gives its comment.
constexpr std::string_view kMarkerComments =
    "SELECT table_comment FROM information_schema.tables "
    "WHERE table_schema = DATABASE() AND table_name = 'qx_install_unfinished' ";
constexpr std::string_view kOpensRegistry =
    "AND NOT EXISTS (SELECT 1 FROM qx_subsystem WHERE 0 = 1) ";
constexpr std::string_view kOpensMarker =
    "AND NOT EXISTS (SELECT 1 FROM qx_install_unfinished WHERE 0 = 1)";

using text::Id;
using text::say;

EMyError cannotTell(const EMyError& error, const std::string& database) {
    return error.WithAdvice(
        say(Id::CannotTellUnfinished, {database, say(Id::MarkerGrant, {database})}));
}

} // namespace

std::string createMarkerStatement() {
    return "CREATE TABLE qx_install_unfinished (unfinished int NOT NULL PRIMARY KEY) ENGINE=" +
           std::string(kBookkeepingEngine) + " COMMENT='" + std::string(kMarkerComment) + "'";
}

std::string markerQuery(bool withRegistry) {
    return std::string(kMarkerComments)
        .append(withRegistry ? kOpensRegistry : "")
        .append(kOpensMarker);
}

MarkerState markerStateOf(const EMyError& error, bool withRegistry, const std::string& database) {
    if (error.ErrorCode() == errors::kNoSuchTable) {
        // Tables are opened in the order the statement names them, and
        // the server's text names the one missing, in every language.
        const bool markerMissing =
            std::string_view(error.Message()).find("qx_install_unfinished") != std::string::npos;
        return markerMissing || !withRegistry ? MarkerState::Absent : MarkerState::RegistryGone;
    }
    // A wait or an account's limit: nothing of the marker.
    if (error.ErrorCode() == errors::kLockWaitTimeout ||
        error.ErrorCode() == errors::kUserLimitReached) {
        throw error;
    }
    throw cannotTell(error, database);
}

MarkerState markerStateOf(const ResultSet& rows, const std::string& database) {
    if (rows.rowCount() == 0) {
        // Readable, yet not listed: its comment, the mark of ours, is hidden.
        throw cannotTell(EMyError(errors::kClientUsage, say(Id::MarkerCommentHidden)), database);
    }
    return valueAt(rows, 0) == kMarkerComment ? MarkerState::Ours : MarkerState::Foreign;
}

EMyError foreignMarkerError() {
    return EMyError(errors::kClientUsage, say(Id::ForeignMarker));
}

EMyError markerRefused(const EMyError& error, const std::string& database) {
    switch (error.ErrorCode()) {
    case errors::kTableAccessDenied:
    case errors::kDatabaseAccessDenied:
        return error.WithAdvice(say(Id::MarkerNeedsGrant, {say(Id::MarkerGrant, {database})}));
    case errors::kUserLimitReached:
        return error; // a limit, not the table: named where the run ends
    default:
        return error.WithAdvice(say(Id::MarkerRefused));
    }
}

} // namespace qx::install
