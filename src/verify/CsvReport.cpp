/*
 * Flattens a verdict into CSV records, so a script can select lines by the kind field without
 * following any nesting. csvReport writes the header, then the state, the lock and the marker, and
 * after them each table's counts, refusal, column differences and rows. Each record after the
 * header goes through line(), which fixes the field order and the CRLF ending. The other helpers
 * turn stored values and row keys into text before that.
 */
#include "Reports.h"
#include "ShownValue.h"

namespace qx::verify {
namespace {

// Text (UTF-8) as a quoted field.
std::string textField(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        // A quote inside a quoted field is written twice, so a"b becomes "a""b". Commas and line
        // breaks need no escape once the field is quoted.
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A stored value is always a quoted field, NULL an empty unquoted one.
std::string valueField(const Value& value) {
    return value ? textField(shownValue(*value)) : "";
}

// Joins the key's parts as name=value with semicolons, for example id=7;node=NULL. The result is
// plain text; line() quotes it as one field.
std::string keyField(const TableVerdict& table, const RowDifference& row) {
    std::string key;
    for (std::size_t i = 0; i < table.keyColumns.size() && i < row.key.size(); ++i) {
        key += (i == 0 ? "" : ";") + table.keyColumns[i] + "=" +
               (row.key[i] ? shownValue(*row.key[i]) : "NULL");
    }
    return key;
}

// The first four fields are quoted here, but shipped and present must arrive as finished fields.
// That lets a caller pass an unquoted empty one, which textField cannot produce.
void line(std::string& out, std::string_view table, std::string_view kind, std::string_view key,
          std::string_view column, const std::string& shipped, const std::string& present) {
    out += textField(table) + "," + textField(kind) + "," + textField(key) + "," +
           textField(column) + "," + shipped + "," + present + "\r\n";
}

} // namespace

std::string csvReport(const Verdict& verdict) {
    std::string out = "table,kind,key,column,shipped,present\r\n";
    const SiteReading& site = verdict.site;
    line(out, "", "state", "", "", "", textField(stateWord(verdict.state)));
    if (site.lockHolder) {
        // The lock has no columns of its own: the connection number goes in the key field, the
        // command in the column field and the account in the present field.
        line(out, "", "lock", std::to_string(site.lockHolder->connection), site.lockHolder->command,
             "", textField(site.lockHolder->visible ? site.lockHolder->account : ""));
    }
    for (const LockRowSeen& row : site.lockRows) {
        line(out, "", "lock-row", row.connection, shownValue(row.node), "",
             textField(shownValue(row.account)));
    }
    if (site.marker != SiteReading::Marker::Absent) {
        line(out, "qx_install_unfinished", "marker", "", "", "",
             textField(site.marker == SiteReading::Marker::Ours      ? "ours"
                       : site.marker == SiteReading::Marker::Foreign ? "foreign"
                                                                     : "unknown"));
    }
    for (const TableVerdict& table : verdict.tables) {
        // The status takes the column field, and the two row counts take the shipped and present
        // fields.
        line(out, table.name, "table", "", statusWord(table.status),
             textField(std::to_string(table.shippedRows)),
             textField(std::to_string(table.presentRows)));
        if (!table.refusal.empty()) {
            line(out, table.name, "refused", "", "", "", textField(table.refusal));
        }
        for (const std::string& column : table.columnsAdded) {
            line(out, table.name, "column-added", "", column, "", "");
        }
        for (const std::string& column : table.columnsMissing) {
            line(out, table.name, "column-missing", "", column, "", "");
        }
        for (const TypeChange& change : table.typesChanged) {
            line(out, table.name, "column-type", "", change.column, textField(change.shipped),
                 textField(change.present));
        }
        for (const RowDifference& row : table.rows) {
            const std::string kind = std::string("row-") + std::string(rowWord(row.kind));
            const std::string key = keyField(table, row);
            // A changed row gives one record per changed column, with both values; continue keeps
            // it out of the whole-row loop below.
            if (row.kind == RowDifference::Kind::Changed) {
                for (const ColumnChange& change : row.changes) {
                    line(out, table.name, kind, key, change.column, valueField(change.shipped),
                         valueField(change.present));
                }
                continue;
            }
            for (std::size_t i = 0; i < table.comparedColumns.size() && i < row.values.size();
                 ++i) {
                // The filled side tells where the row exists: present for an added row, shipped
                // for a missing one. A NULL leaves both fields empty.
                const bool added = row.kind == RowDifference::Kind::Added;
                line(out, table.name, kind, key, table.comparedColumns[i],
                     added ? "" : valueField(row.values[i]),
                     added ? valueField(row.values[i]) : "");
            }
        }
    }
    return out;
}

} // namespace qx::verify
