#include "Reports.h"
#include "ShownValue.h"

namespace qx::verify {
namespace {

// A value is always a quoted field, NULL an empty unquoted one.
std::string field(const Value& value) {
    if (!value) {
        return "";
    }
    std::string quoted = "\"";
    for (const char c : shownValue(*value)) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string field(std::string_view text) {
    return field(Value(std::string(text)));
}

std::string keyField(const RowDifference& row) {
    std::string key;
    for (std::size_t i = 0; i < row.keyColumns.size() && i < row.key.size(); ++i) {
        key += (i == 0 ? "" : ";") + row.keyColumns[i] + "=" +
               (row.key[i] ? shownValue(*row.key[i]) : "NULL");
    }
    return key;
}

void line(std::string& out, std::string_view table, std::string_view kind, std::string_view key,
          std::string_view column, const std::string& shipped, const std::string& present) {
    out += field(table) + "," + field(kind) + "," + field(key) + "," + field(column) + "," +
           shipped + "," + present + "\r\n";
}

} // namespace

std::string csvReport(const Verdict& verdict) {
    std::string out = "table,kind,key,column,shipped,present\r\n";
    const SiteReading& site = verdict.site;
    line(out, "", "state", "", "", "", field(stateWord(verdict.state)));
    if (site.lockHolder) {
        line(out, "", "lock", std::to_string(site.lockHolder->connection), "", "",
             field(site.lockHolder->visible ? site.lockHolder->account : ""));
    }
    for (const LockRowSeen& row : site.lockRows) {
        line(out, "", "lock-row", row.connection, shownValue(row.node), "",
             field(shownValue(row.account)));
    }
    if (site.marker != SiteReading::Marker::Absent) {
        line(out, "qx_install_unfinished", "marker", "", "", "",
             field(site.marker == SiteReading::Marker::Ours      ? "ours"
                   : site.marker == SiteReading::Marker::Foreign ? "foreign"
                                                                 : "unknown"));
    }
    for (const TableVerdict& table : verdict.tables) {
        line(
            out, table.name, "table", "", "", field(std::to_string(table.shippedRows)),
            field(std::string(statusWord(table.status)) + " " + std::to_string(table.presentRows)));
        if (!table.refusal.empty()) {
            line(out, table.name, "refused", "", "", "", field(table.refusal));
        }
        for (const std::string& column : table.columnsAdded) {
            line(out, table.name, "column-added", "", column, "", "");
        }
        for (const std::string& column : table.columnsMissing) {
            line(out, table.name, "column-missing", "", column, "", "");
        }
        for (const TypeChange& change : table.typesChanged) {
            line(out, table.name, "column-type", "", change.column, field(change.shipped),
                 field(change.present));
        }
        for (const RowDifference& row : table.rows) {
            const std::string kind = "row-" + std::string(rowWord(row.kind));
            const std::string key = keyField(row);
            if (row.kind == RowDifference::Kind::Changed) {
                for (const ColumnChange& change : row.changes) {
                    line(out, table.name, kind, key, change.column, field(change.shipped),
                         field(change.present));
                }
                continue;
            }
            for (std::size_t i = 0; i < row.columns.size() && i < row.values.size(); ++i) {
                const bool added = row.kind == RowDifference::Kind::Added;
                line(out, table.name, kind, key, row.columns[i], added ? "" : field(row.values[i]),
                     added ? field(row.values[i]) : "");
            }
        }
    }
    return out;
}

} // namespace qx::verify
