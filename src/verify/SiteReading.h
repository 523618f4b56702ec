#pragma once

#include "InstallSettings.h"
#include "ResultSet.h"
#include "ShippedTables.h"
#include "TMyConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the database's tables stand, as one session reads them without
// changing anything.
namespace qx::verify {

struct SiteColumn {
    std::string name;
    std::string type; // column_type, with the character set where it is not latin1
};

struct SiteTable {
    enum class Presence { Missing, Refused, Read };
    std::string name;
    Presence presence = Presence::Missing;
    std::vector<SiteColumn> columns; // in the table's order
    ResultSet rows;                  // the columns above, bytes as stored
    std::string refusal;             // the server's refusal, with the right it needs
};

// The session holding the installers' named lock, as far as the account may
// see it (other accounts' sessions need the PROCESS right).
struct LockHolderSeen {
    std::uint64_t connection = 0;
    bool visible = false;
    std::string account; // 'user'@'host'
    std::string command; // "Sleep" between statements, "Query" while one runs
    std::uint64_t seconds = 0;
};

// A row of a cluster's lock table: an installer on a node.
struct LockRowSeen {
    std::string node, connection, account, taken;
};

struct SiteReading {
    std::string database;
    std::vector<SiteTable> tables; // in the shipped tables' order
    enum class Marker { Absent, Ours, Foreign, Unknown };
    Marker marker = Marker::Absent;
    std::string markerRefusal; // why the marker could not be looked for
    std::optional<LockHolderSeen> lockHolder;
    std::vector<LockRowSeen> lockRows;
};

// Reads everything in one session: the tables' columns, the marker and the
// lock in one round trip, every table's rows in one more; a table the server
// refuses is read alone, so the others are still read. Sends only SELECTs and
// the session's own settings. A failure to read at all (a lost session, a
// refusal of information_schema) raises EMyError.
SiteReading readSite(TMyConnection& connection, const std::vector<ShippedTable>& shipped,
                     const InstallSettings& settings);

// The statement that reads the rows of the tables, each row led by its
// table's index in tables, every value as its stored bytes; the width is that
// of the widest table, narrower ones padded with NULL. tables' columns must
// not be empty. With lockRows, the cluster lock table's rows of this database
// follow under the index tables.size().
std::string rowsQuery(const std::vector<const SiteTable*>& tables, bool lockRows);

} // namespace qx::verify
