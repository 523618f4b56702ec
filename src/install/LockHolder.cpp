#include "LockHolder.h"

#include "Catalogue.h"
#include "ConnectionEnd.h"
#include "SessionCalls.h"

#include <algorithm>

namespace qx::install {
namespace {
constexpr std::chrono::seconds kIdleSessionEnds{1};
} // namespace

LockHolder lookAtHolder(TMyConnection& connection, std::string_view lockName,
                        const InstallSettings& settings,
                        std::chrono::steady_clock::time_point deadline) {
    const std::string holderId = "IS_USED_LOCK(" + std::string(lockName) + ")";
    // The process list's host carries the client's port after a TCP login
    // ('127.0.0.1:55882'); the account is named as the server checks it, by
    // the host alone.
    const ResultSet rows = queryRow(
        connection,
        "SELECT " + holderId +
            ", p.command, p.time, CONCAT('''', p.user, '''@''', IF(p.host REGEXP ':[0-9]+$', "
            "LEFT(p.host, LENGTH(p.host) - LOCATE(':', REVERSE(p.host))), p.host), '''') "
            "FROM (SELECT 1) AS one LEFT JOIN information_schema.processlist AS p "
            "ON p.id = " +
            holderId,
        settings.answerLimit());
    LockHolder holder;
    holder.connection = numberAt(rows, 0);
    if (!holder.connection) {
        return holder;
    }
    const auto command = valueAt(rows, 1);
    holder.visible = command.has_value();
    holder.command = command.value_or("");
    holder.idleSeconds = numberAt(rows, 2).value_or(0);
    holder.account = valueAt(rows, 3).value_or("");
    const bool orphan = holder.visible && holder.command == "Sleep" &&
                        holder.idleSeconds > static_cast<std::uint64_t>(settings.ReadTimeout);
    if (orphan) {
        // An idle session goes at once when ended; the wait for it is not cut
        // short by a lock wait that is about to run out, so the lock it frees
        // can still be taken.
        const auto endBy = std::max(deadline, connection.Now() + kIdleSessionEnds);
        const EndResult ended =
            endConnection(connection, *holder.connection, endBy, settings.answerLimit());
        holder.mayNotEnd = ended == EndResult::NotPermitted;
        if (ended == EndResult::Gone) {
            holder.connection.reset();
        }
    }
    return holder;
}

std::string holderAdvice(const LockHolder& holder, const InstallSettings& settings) {
    if (!holder.connection) {
        return {};
    }
    const std::string id = std::to_string(*holder.connection);
    if (!holder.visible) {
        return text::say(text::Id::HolderHidden, {id});
    }
    const std::string seen =
        text::say(text::Id::HolderSeen,
                  {id, holder.account, holder.command, text::saySeconds(holder.idleSeconds)});
    const bool idle = holder.command == "Sleep" &&
                      holder.idleSeconds > static_cast<std::uint64_t>(settings.ReadTimeout);
    if (!idle) {
        return seen + text::say(text::Id::HolderBusy, {id});
    }
    return seen +
           text::say(holder.mayNotEnd ? text::Id::HolderIdleMayNotEnd : text::Id::HolderIdle, {id});
}

} // namespace qx::install
