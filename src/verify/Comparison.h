#pragma once

#include "ShippedTables.h"
#include "SiteReading.h"

#include <cstddef>
#include <string>
#include <vector>

// What differs between the tables as shipped and as the site holds them.
namespace qx::verify {

struct ColumnChange {
    std::string column;
    Value shipped;
    Value present;
};

struct RowDifference {
    enum class Kind { Added, Missing, Changed };
    Kind kind = Kind::Changed;
    // The row's key, in the table's keyColumns.
    Row key;
    // Added: the site's row; missing: the shipped row; in comparedColumns.
    Row values;
    std::vector<ColumnChange> changes; // changed rows only
};

struct TypeChange {
    std::string column, shipped, present;
};

struct TableVerdict {
    enum class Status { Missing, Refused, OtherColumns, AsShipped, Changed };
    std::string name;
    Status status = Status::Missing;
    std::string refusal;
    std::vector<std::string> columnsAdded, columnsMissing;
    std::vector<TypeChange> typesChanged;
    // The columns rows are compared on (the shipped ones the site has), and
    // those that key a row: the primary key's, or all of them where the site
    // dropped a key column. Named once here, not in each of 100,000 rows.
    std::vector<std::string> comparedColumns, keyColumns;
    std::size_t shippedRows = 0, presentRows = 0;
    std::size_t added = 0, missing = 0, changed = 0;
    std::vector<RowDifference> rows; // missing and changed in shipped order, then added
};

struct Verdict {
    // The database as a whole, in this order of precedence: a read the
    // server refused leaves the answer incomplete; an install running holds
    // the lock; one that stopped left the marker; tables that are not there;
    // tables made otherwise; changed rows; as shipped.
    enum class State {
        Incomplete,
        InProgress,
        Unfinished,
        Missing,
        OtherColumns,
        Changed,
        AsShipped
    };
    State state = State::AsShipped;
    SiteReading site;
    std::vector<TableVerdict> tables;
};

Verdict compare(const std::vector<ShippedTable>& shipped, SiteReading site);

// The exit code, as diff has it: 0 as shipped, 1 differs, 2 the check failed.
int exitCodeOf(Verdict::State state);

} // namespace qx::verify
