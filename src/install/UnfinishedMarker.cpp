#include "UnfinishedMarker.h"

#include "SessionCalls.h"

namespace qx::install {
namespace {

constexpr std::string_view kMarkerComment = "qxinstall: the permission tables are not complete";

constexpr std::string_view kMarkerComments =
    "SELECT table_comment FROM information_schema.tables "
    "WHERE table_schema = DATABASE() AND table_name = 'qx_install_unfinished'";

} // namespace

std::string createMarkerStatement() {
    return "CREATE TABLE qx_install_unfinished (unfinished int) COMMENT='" +
           std::string(kMarkerComment) + "'";
}

MarkerState inspectMarker(TMyConnection& connection) {
    const ResultSet rows = query(connection, kMarkerComments);
    if (rows.rowCount() == 0) {
        return MarkerState::Absent;
    }
    return valueAt(rows, 0) == kMarkerComment ? MarkerState::Ours : MarkerState::Foreign;
}

EMyError foreignMarkerError() {
    return EMyError(errors::kClientUsage,
                    "The database holds a table qx_install_unfinished that this program did not "
                    "make. The installer keeps that name for its own bookkeeping and does not "
                    "touch the table; rename or remove it, then try again");
}

} // namespace qx::install
