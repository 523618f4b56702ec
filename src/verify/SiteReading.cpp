/*
 * Reads what a site's database holds, for comparison with the shipped tables. readSite first sends
 * one metadata statement that yields the columns, the program's own tables, the lock holder and
 * the database name, then probes the tables the metadata did not show. Next it fetches all rows in
 * one statement built by rowsQuery, and falls back to one statement per table if the server
 * refuses that. Refusals are recorded in the SiteReading, while a lost connection is thrown from
 * every stage. The leading kind or index in each result row tells where that row belongs.
 */
#include "SiteReading.h"

#include "Catalogue.h"
#include "ErrorBoxText.h"
#include "NamedLock.h"
#include "ServerIdentity.h"
#include "SessionCalls.h"
#include "SessionLimits.h"
#include "net/TcpTransport.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace qx::verify {
namespace {

constexpr std::string_view kMarkerTable = "qx_install_unfinished";
constexpr std::string_view kLockTable = "qx_install_lock";
// The marker's comment starts so; the install check's own test is exact, and
// a table of that name without it is reported as not the program's.
constexpr std::string_view kOurComment = "qxinstall: the permission tables are not complete";
constexpr int kColumnAccessDenied = 1143;
// The columns read from the lock table: node, connection_id, account and taken.
constexpr std::size_t kLockWidth = 4;

// Builds the inside of an SQL IN list, such as 'a', 'b'. The shipped list must not be empty, and
// names go in unescaped, so they must hold no quote.
std::string quotedList(const std::vector<ShippedTable>& shipped, bool withOwn) {
    std::string list;
    for (const ShippedTable& table : shipped) {
        list += (list.empty() ? "'" : ", '") + table.name + "'";
    }
    if (withOwn) {
        list += ", '" + std::string(kMarkerTable) + "', '" + std::string(kLockTable) + "'";
    }
    return list;
}

// One round trip: the session's settings, then the tables' columns, which of
// the program's tables exist, the named lock's holder, and where needed the
// server's identity, as rows led by their kind.
std::string metadataQuery(const std::vector<ShippedTable>& shipped, bool identity) {
    // Each part of the union has five columns: the kind and four more, filled with NULL where
    // unused. A column's type gets a character set suffix unless it has none or is latin1, so a
    // column changed to another set no longer has its plain type. The LEFT JOIN from a one-row
    // table keeps the lock row even when the process list does not show the holder to this
    // account.
    const std::string holder = "IS_USED_LOCK(" + std::string(install::kNamedLock) + ")";
    std::string query =
        "SELECT 'c', table_name, column_name, CONCAT(column_type, IF(character_set_name IS NULL "
        "OR character_set_name = 'latin1', '', CONCAT(' CHARACTER SET ', character_set_name))), "
        "ordinal_position FROM information_schema.columns WHERE table_schema = DATABASE() AND "
        "table_name IN (" +
        quotedList(shipped, false) +
        ") UNION ALL SELECT 't', table_name, table_comment, NULL, NULL FROM "
        "information_schema.tables WHERE table_schema = DATABASE() AND table_name IN (" +
        quotedList(shipped, true) + ") UNION ALL SELECT 'l', " + holder +
        ", CONCAT('''', p.user, '''@''', p.host, ''''), p.command, p.time FROM (SELECT 1) AS one "
        "LEFT JOIN information_schema.processlist AS p ON p.id = " +
        holder + " UNION ALL SELECT 'd', DATABASE(), NULL, NULL, NULL";
    if (identity) {
        query +=
            " UNION ALL SELECT 's', " + std::string(install::kServerIdentityColumns) + ", NULL";
    }
    return query;
}

// Turns NULL into an empty string; where the difference matters, callers test the value itself.
std::string valueOr(const ResultSet& rows, std::size_t row, std::size_t column) {
    return std::string(rows.value(row, column).value_or(""));
}

// A whole number the server sent; 0 for anything else (NULL, a damaged answer).
std::uint64_t numberOr0(const ResultSet& rows, std::size_t row, std::size_t column) {
    const std::string_view text = rows.value(row, column).value_or("");
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be digits that fit: 12x and an overflowing number both give 0.
    return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

std::string refusalOf(const EMyError& error, const std::string& database, std::string_view table) {
    // Only a refusal of the account is mended by a grant; a lock wait that ran
    // out or a damaged table says for itself what it is.
    const int code = error.ErrorCode();
    if (code != errors::kTableAccessDenied && code != kColumnAccessDenied &&
        code != errors::kDatabaseAccessDenied) {
        return errorBoxText(error);
    }
    return errorBoxText(
        error.WithAdvice(text::say(text::Id::VerifyNeedsSelect, {database, table})));
}

} // namespace

// Builds one UNION ALL over the given tables, each row led by its table's position in the list and
// the lock rows by tables.size(). With no tables and no lock rows the result is an empty string,
// so the caller must rule that out.
std::string rowsQuery(const std::vector<const SiteTable*>& tables, bool lockRows) {
    // Every part of a union needs the same number of columns, so the widest sets the width. Tables
    // of two and three columns give three, and the first gets one NULL; with lock rows the width
    // is at least four.
    std::size_t width = lockRows ? kLockWidth : 0;
    for (const SiteTable* table : tables) {
        width = std::max(width, table->columns.size());
    }
    std::string query;
    const auto padded = [&](std::size_t used) {
        for (; used < width; ++used) {
            query += ", NULL";
        }
    };
    for (std::size_t index = 0; index < tables.size(); ++index) {
        query += index == 0 ? "SELECT " : " UNION ALL SELECT ";
        query += std::to_string(index);
        for (const SiteColumn& column : tables[index]->columns) {
            std::string name = column.name;
            // A backquote inside a name is written twice.
            for (std::size_t at = name.find('`'); at != std::string::npos;
                 at = name.find('`', at + 2)) {
                name.insert(at, 1, '`');
            }
            // The cast makes the server return the stored bytes, with no character set conversion;
            // shownValue later decodes those bytes as GBK.
            query += ", CAST(`" + name + "` AS BINARY)";
        }
        padded(tables[index]->columns.size());
        query += " FROM `" + tables[index]->name + "`";
    }
    if (lockRows) {
        // Without tables this SELECT opens the statement, and its index is 0.
        query += tables.empty() ? "SELECT " : " UNION ALL SELECT ";
        query += std::to_string(tables.size()) + ", CAST(node AS BINARY), connection_id, " +
                 "CAST(account AS BINARY), taken";
        padded(kLockWidth);
        query += " FROM " + std::string(kLockTable) + " WHERE name = DATABASE()";
    }
    return query;
}

SiteReading readSite(TMyConnection& connection, const std::vector<ShippedTable>& shipped,
                     const InstallSettings& settings) {
    const ConnectionSettings& connectionSettings = connection.Settings();
    // The server's identity is asked for just when the connection has a local socket set.
    const bool identity = !connectionSettings.LocalSocket.empty();
    const ResultSet metadata = connection.runStatement(
        install::probeSessionSettings(settings.LockWaitTimeout, connection.ServerVersion()) +
            metadataQuery(shipped, identity),
        TMyAnswerMode::RequireLastResultSet, settings.lockedAnswerLimit());

    SiteReading site;
    // Each shipped table gets an entry in shipped order, whether or not the site has it. The list
    // must not grow after this, because readable holds pointers into it.
    for (const ShippedTable& table : shipped) {
        SiteTable& seen = site.tables.emplace_back();
        seen.name = table.name;
    }
    std::map<std::string, std::string> comments; // tables seen, with their comments
    std::map<std::string, std::vector<std::pair<std::uint64_t, SiteColumn>>> columns;
    for (std::size_t row = 0; row < metadata.rowCount(); ++row) {
        const std::string kind = valueOr(metadata, row, 0);
        if (kind == "c") {
            // The ordinal position is kept beside each column because the union promises no row
            // order; the sort further down uses it.
            columns[valueOr(metadata, row, 1)].push_back(
                {numberOr0(metadata, row, 4),
                 {valueOr(metadata, row, 2), valueOr(metadata, row, 3)}});
        } else if (kind == "t") {
            comments[valueOr(metadata, row, 1)] = valueOr(metadata, row, 2);
        } else if (kind == "l" && metadata.value(row, 1)) {
            LockHolderSeen holder;
            holder.connection = numberOr0(metadata, row, 1);
            // The command is NULL when the process list does not show the holder, so its presence
            // tells whether the other details can be relied on.
            holder.visible = metadata.value(row, 3).has_value();
            holder.account = valueOr(metadata, row, 2);
            holder.command = valueOr(metadata, row, 3);
            holder.seconds = numberOr0(metadata, row, 4);
            site.lockHolder = holder;
        } else if (kind == "d") {
            site.database = valueOr(metadata, row, 1);
        } else if (kind == "s") {
            // Runs before any table is probed or read, with the three identity columns in the
            // order the query selected them.
            install::requireClientsServer(
                connectionSettings,
                {valueOr(metadata, row, 1), valueOr(metadata, row, 2), valueOr(metadata, row, 3)},
                net::localHostName());
        }
    }

    // Tables information_schema does not show are missing, or hidden from
    // this account: reading them tells which.
    const auto look = [&](std::string_view table) -> std::optional<EMyError> {
        try {
            // WHERE 0 = 1 returns no rows, yet the server still has to open the table and check
            // the account's access.
            install::query(connection, "SELECT 1 FROM `" + std::string(table) + "` WHERE 0 = 1",
                           settings.lockedAnswerLimit());
            return std::nullopt;
        } catch (const EMyError& error) {
            // A lost connection is not an answer about this table; returned as an error, it would
            // be recorded as a refusal.
            if (errors::meansLostConnection(error.ErrorCode())) {
                throw;
            }
            return error;
        }
    };
    std::vector<SiteTable*> readable;
    for (SiteTable& table : site.tables) {
        // For a table the metadata did not list, this makes an empty entry, and so leaves
        // table.columns empty for the test below.
        auto& seen = columns[table.name];
        std::sort(seen.begin(), seen.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [position, column] : seen) {
            table.columns.push_back(std::move(column));
        }
        if (!table.columns.empty()) {
            readable.push_back(&table);
        } else if (const auto error = look(table.name);
                   error && error->ErrorCode() != errors::kNoSuchTable) {
            // Any error but kNoSuchTable means the table could not be examined, which must not be
            // reported as missing.
            table.presence = SiteTable::Presence::Refused;
            table.refusal = refusalOf(*error, site.database, table.name);
        }
    }
    if (const auto marker = comments.find(std::string(kMarkerTable)); marker != comments.end()) {
        // The comment has to equal kOurComment in full; any other text makes the marker Foreign.
        site.marker = marker->second == kOurComment ? SiteReading::Marker::Ours
                                                    : SiteReading::Marker::Foreign;
    } else if (const auto error = look(kMarkerTable)) {
        // An error of kNoSuchTable settles that there is no marker. With any other, whether an
        // install stopped halfway stays unknown, and the refusal is kept to say why.
        if (error->ErrorCode() != errors::kNoSuchTable) {
            site.marker = SiteReading::Marker::Unknown;
            site.markerRefusal = refusalOf(*error, site.database, kMarkerTable);
        }
    } else {
        site.marker = SiteReading::Marker::Unknown; // there, yet its comment is hidden
        site.markerRefusal = text::say(text::Id::VerifyMarkerHidden, {site.database});
    }
    const bool lockTable = comments.contains(std::string(kLockTable));

    // Every table in one statement; when the server refuses it, each alone,
    // so a refusal costs only its own table.
    const auto take = [&](const ResultSet& rows, const std::vector<SiteTable*>& targets) {
        for (SiteTable* target : targets) {
            target->presence = SiteTable::Presence::Read;
            target->rows = ResultSet();
            // The columns are set up before any row, so an empty table still counts as read and
            // has its column names.
            for (const SiteColumn& column : target->columns) {
                target->rows.addColumn(column.name);
            }
        }
        for (std::size_t row = 0; row < rows.rowCount(); ++row) {
            // Rows are led by their table's index; anything else is no row of ours.
            const std::uint64_t index = numberOr0(rows, row, 0);
            if (index < targets.size()) {
                for (std::size_t column = 0; column < targets[index]->columns.size(); ++column) {
                    // Column 0 is the index, hence the + 1. Stopping at the table's own column
                    // count leaves out the padding NULLs.
                    targets[index]->rows.addValue(rows.value(row, column + 1));
                }
            } else if (index == targets.size()) {
                site.lockRows.push_back({valueOr(rows, row, 1), valueOr(rows, row, 2),
                                         valueOr(rows, row, 3), valueOr(rows, row, 4)});
            }
        }
    };
    // With nothing to read, rowsQuery would return an empty statement.
    if (readable.empty() && !lockTable) {
        return site;
    }
    try {
        take(install::query(connection, rowsQuery({readable.begin(), readable.end()}, lockTable),
                            settings.lockedAnswerLimit()),
             readable);
        return site;
    } catch (const EMyError& error) {
        // Other errors fall through to the separate reads below, because one refused table fails
        // the whole union.
        if (errors::meansLostConnection(error.ErrorCode())) {
            throw;
        }
    }
    for (SiteTable* table : readable) {
        try {
            take(
                install::query(connection, rowsQuery({table}, false), settings.lockedAnswerLimit()),
                {table});
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode())) {
                throw;
            }
            // A table dropped since the metadata was read counts as missing; the rest are
            // refusals. The loop then goes on with the next table.
            table->presence = error.ErrorCode() == errors::kNoSuchTable
                                  ? SiteTable::Presence::Missing
                                  : SiteTable::Presence::Refused;
            table->refusal = refusalOf(error, site.database, table->name);
        }
    }
    if (lockTable) {
        try {
            // Read last and alone, so a refusal here leaves lockRows empty and does not disturb
            // the tables already read.
            take(install::query(connection, rowsQuery({}, true), settings.lockedAnswerLimit()), {});
        } catch (const EMyError& error) {
            if (errors::meansLostConnection(error.ErrorCode())) {
                throw;
            }
        }
    }
    return site;
}

} // namespace qx::verify
