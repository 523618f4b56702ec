/*
 * Builds the verdict as one JSON object by appending text, with no JSON library, so each comma,
 * bracket and line break is placed by hand. jsonReport writes the database-wide facts first, then
 * the lock, the lock rows and the tables, each table holding its own list of row differences. Text
 * passes through string(), which quotes and escapes it, while value(), object() and names() build
 * the larger pieces on top of that. Counts and the exit code go in as bare numbers.
 */
#include "Reports.h"
#include "ShownValue.h"

namespace qx::verify {
namespace {

// Quotes text as a JSON string. Bytes from 0x80 up are copied as they are, so the text must
// already be UTF-8 for the report to be valid JSON.
std::string string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // shownValue leaves no control byte; names and types are ASCII.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 0x0F];
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Stored numbers are written as strings too, since a Value holds bytes: 007 stays "007". A NULL is
// the bare null, which keeps it apart from a stored text NULL, written "NULL".
std::string value(const Value& value) {
    return value ? string(shownValue(*value)) : "null";
}

// Pairs columns and values by position, so both must be in the same order; the shorter of the two
// ends the loop. With no columns the result is {}.
std::string object(const std::vector<std::string>& columns, const Row& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + string(columns[i]) + ": " + value(values[i]);
    }
    return out + "}";
}

// An empty list gives [], so the member is present even when there is nothing to name.
std::string names(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += (i == 0 ? "" : ", ") + string(list[i]);
    }
    return out + "]";
}

} // namespace

std::string jsonReport(const Verdict& verdict, const ReportHeading& heading) {
    const SiteReading& site = verdict.site;
    // The state word and the exit code come from the same verdict.state, so they agree. The marker
    // words carry their own quotes here because the absent case must be a bare null.
    std::string out = "{\n  \"database\": " + string(heading.database) +
                      ",\n  \"server\": " + string(heading.server) +
                      ",\n  \"state\": " + string(stateWord(verdict.state)) +
                      ",\n  \"exitCode\": " + std::to_string(exitCodeOf(verdict.state)) +
                      ",\n  \"marker\": " +
                      (site.marker == SiteReading::Marker::Absent    ? "null"
                       : site.marker == SiteReading::Marker::Ours    ? "\"ours\""
                       : site.marker == SiteReading::Marker::Foreign ? "\"foreign\""
                                                                     : "\"unknown\"");
    out += ",\n  \"lock\": ";
    if (site.lockHolder) {
        const LockHolderSeen& holder = *site.lockHolder;
        // When visible is false the account and command may be empty strings, so a reader should
        // test visible before using them.
        out += "{\"connection\": " + std::to_string(holder.connection) +
               ", \"visible\": " + (holder.visible ? "true" : "false") +
               ", \"account\": " + string(holder.account) +
               ", \"command\": " + string(holder.command) +
               ", \"seconds\": " + std::to_string(holder.seconds) + "}";
    } else {
        out += "null";
    }
    out += ",\n  \"lockRows\": [";
    for (std::size_t i = 0; i < site.lockRows.size(); ++i) {
        const LockRowSeen& row = site.lockRows[i];
        // The std::string around the separator is needed: two string literals cannot be joined
        // with +. The node and account are stored bytes and go through shownValue first;
        // connection and taken are written as read.
        out += std::string(i == 0 ? "" : ", ") + "{\"node\": " + string(shownValue(row.node)) +
               ", \"connection\": " + string(row.connection) +
               ", \"account\": " + string(shownValue(row.account)) +
               ", \"taken\": " + string(row.taken) + "}";
    }
    out += "],\n  \"tables\": [";
    for (std::size_t t = 0; t < verdict.tables.size(); ++t) {
        const TableVerdict& table = verdict.tables[t];
        // The separator comes before each table but the first, so no comma trails after the last
        // one.
        out += std::string(t == 0 ? "\n" : ",\n") + "    {\"name\": " + string(table.name) +
               ", \"status\": " + string(statusWord(table.status)) +
               ", \"shippedRows\": " + std::to_string(table.shippedRows) +
               ", \"presentRows\": " + std::to_string(table.presentRows) +
               ", \"added\": " + std::to_string(table.added) +
               ", \"missing\": " + std::to_string(table.missing) +
               ", \"changed\": " + std::to_string(table.changed) +
               ",\n     \"refused\": " + (table.refusal.empty() ? "null" : string(table.refusal)) +
               ", \"columnsAdded\": " + names(table.columnsAdded) +
               ", \"columnsMissing\": " + names(table.columnsMissing) + ", \"typesChanged\": [";
        for (std::size_t i = 0; i < table.typesChanged.size(); ++i) {
            const TypeChange& change = table.typesChanged[i];
            out += std::string(i == 0 ? "" : ", ") + "{\"column\": " + string(change.column) +
                   ", \"shipped\": " + string(change.shipped) +
                   ", \"present\": " + string(change.present) + "}";
        }
        out += "],\n     \"rows\": [";
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            const RowDifference& row = table.rows[r];
            out += std::string(r == 0 ? "\n" : ",\n") +
                   "       {\"change\": " + string(rowWord(row.kind)) +
                   ", \"key\": " + object(table.keyColumns, row.key);
            // Changed rows carry "columns" with both values of each difference; added and missing
            // rows carry "values" with the whole row. Each branch closes the row's brace itself.
            if (row.kind == RowDifference::Kind::Changed) {
                out += ", \"columns\": [";
                for (std::size_t i = 0; i < row.changes.size(); ++i) {
                    const ColumnChange& change = row.changes[i];
                    out += std::string(i == 0 ? "" : ", ") +
                           "{\"column\": " + string(change.column) +
                           ", \"shipped\": " + value(change.shipped) +
                           ", \"present\": " + value(change.present) + "}";
                }
                out += "]}";
            } else {
                out += ", \"values\": " + object(table.comparedColumns, row.values) + "}";
            }
        }
        // Without rows the list closes on the same line as []; otherwise the bracket goes on a
        // line of its own. Both endings also close the table's object.
        out += table.rows.empty() ? "]}" : "\n     ]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

} // namespace qx::verify
