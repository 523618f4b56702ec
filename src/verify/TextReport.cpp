/*
 * Renders a finished verdict as the plain text report, without touching the database. The small
 * helpers choose a catalogue id for a state, status or row kind and put values into printable
 * form; textReport joins their results in the requested language. It goes over the verdict's
 * tables twice: the first pass writes a line per table while it gathers column differences and
 * counts row differences, the second writes the rows themselves. The order matters, since the
 * rows' heading and the closing line both need the total from the first pass.
 */
#include "Reports.h"
#include "ShownValue.h"

namespace qx::verify {
namespace {

using text::Id;

// NULL stands without quotes, so a missing value can't be mistaken for the text NULL, which comes
// out as "NULL" in quotes. A quote inside the value gets a backslash: a"b is shown as "a\"b".
std::string quoted(const Value& value) {
    if (!value) {
        return "NULL";
    }
    std::string shown = "\"";
    for (const char c : shownValue(*value)) {
        if (c == '"') {
            shown += '\\';
        }
        shown += c;
    }
    return shown + "\"";
}

// Names and values are matched by position, and the shorter list ends the text. Columns id, name
// with the values 7 and NULL give id="7", name=NULL.
std::string pairs(const std::vector<std::string>& columns, const Row& values) {
    std::string text;
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + columns[i] + "=" + quoted(values[i]);
    }
    return text;
}

// Every line of a message, two spaces in.
std::string indented(const std::string& message) {
    // The first line's indent goes in up front, the others follow their line break: "a\nb" becomes
    // "  a\n  b". No line break is added at the end; the callers do that.
    std::string out = "  ";
    for (const char c : message) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
    return out;
}

// AsShipped leaves the switch for the return at the end, so there is a result on every path. With
// no default label, a compiler that checks enum switches can point out a newly added state;
// statusText and rowText are built alike.
Id stateText(Verdict::State state) {
    switch (state) {
    case Verdict::State::Incomplete:
        return Id::VerifyStateIncomplete;
    case Verdict::State::InProgress:
        return Id::VerifyStateInProgress;
    case Verdict::State::Unfinished:
        return Id::VerifyStateUnfinished;
    case Verdict::State::Missing:
        return Id::VerifyStateMissing;
    case Verdict::State::OtherColumns:
        return Id::VerifyStateOtherColumns;
    case Verdict::State::Changed:
        return Id::VerifyStateChanged;
    case Verdict::State::AsShipped:
        break;
    }
    return Id::VerifyStateAsShipped;
}

Id statusText(TableVerdict::Status status) {
    switch (status) {
    case TableVerdict::Status::Missing:
        return Id::VerifyTableMissing;
    case TableVerdict::Status::Refused:
        return Id::VerifyTableRefused;
    case TableVerdict::Status::OtherColumns:
        return Id::VerifyTableOtherColumns;
    case TableVerdict::Status::Changed:
        return Id::VerifyTableChanged;
    case TableVerdict::Status::AsShipped:
        break;
    }
    return Id::VerifyTableAsShipped;
}

Id rowText(RowDifference::Kind kind) {
    switch (kind) {
    case RowDifference::Kind::Added:
        return Id::VerifyRowAdded;
    case RowDifference::Kind::Missing:
        return Id::VerifyRowMissing;
    case RowDifference::Kind::Changed:
        break;
    }
    return Id::VerifyRowChanged;
}

} // namespace

// rowLimit counts rows over all tables together, not per table, and cuts nothing but the row list:
// table and column lines are written in full.
std::string textReport(const Verdict& verdict, const ReportHeading& heading,
                       text::Language language, std::size_t rowLimit) {
    // The arguments are views, often of temporaries such as a std::to_string result. Those live
    // until the end of the calling expression, long enough for this call, so a view must not be
    // kept beyond it.
    const auto say = [language](Id id, std::initializer_list<std::string_view> arguments = {}) {
        return text::say(language, id, arguments);
    };
    std::string out = say(Id::VerifyHeading, {heading.database, heading.server}) + "\n";
    out += say(stateText(verdict.state)) + "\n";
    const SiteReading& site = verdict.site;
    if (site.lockHolder) {
        const LockHolderSeen& holder = *site.lockHolder;
        const std::string id = std::to_string(holder.connection);
        // For a hidden holder the account, command and seconds are just the struct's defaults, so
        // the line gives the connection number alone.
        out += (holder.visible ? say(Id::VerifyLockHolder, {id, holder.account, holder.command,
                                                            text::saySeconds(holder.seconds)})
                               : say(Id::VerifyLockHolderHidden, {id})) +
               "\n";
    }
    for (const LockRowSeen& row : site.lockRows) {
        out += say(Id::VerifyLockRow,
                   {shownValue(row.node), row.connection, shownValue(row.account), row.taken}) +
               "\n";
    }
    // An absent marker adds no line. For an unknown one the refusal stands in its place, indented
    // because it may run over several lines.
    if (site.marker == SiteReading::Marker::Ours) {
        out += say(Id::VerifyMarkerLeft) + "\n";
    } else if (site.marker == SiteReading::Marker::Foreign) {
        out += say(Id::VerifyForeignMarker) + "\n";
    } else if (site.marker == SiteReading::Marker::Unknown) {
        out += indented(site.markerRefusal) + "\n";
    }
    out += "\n";
    std::size_t differences = 0;
    std::string columns;
    for (const TableVerdict& table : verdict.tables) {
        // A missing or refused table has no rows that were read, so its line leaves out the
        // present, added, missing and changed counts rather than showing zeros that look like
        // findings.
        const bool absent = table.status == TableVerdict::Status::Missing ||
                            table.status == TableVerdict::Status::Refused;
        const std::string status = say(statusText(table.status));
        const std::string shippedRows = std::to_string(table.shippedRows);
        out += absent ? say(Id::VerifyTableAbsentLine, {table.name, status, shippedRows})
                      : say(Id::VerifyTableLine,
                            {table.name, status, std::to_string(table.presentRows), shippedRows,
                             std::to_string(table.added), std::to_string(table.missing),
                             std::to_string(table.changed)});
        out += "\n";
        if (!table.refusal.empty()) {
            out += indented(table.refusal) + "\n";
        }
        // Column lines are collected here and written after the loop, which keeps the table lines
        // together as one block.
        for (const std::string& column : table.columnsAdded) {
            columns += std::string("  ") + say(Id::VerifyColumnAdded, {table.name, column}) + "\n";
        }
        for (const std::string& column : table.columnsMissing) {
            columns +=
                std::string("  ") + say(Id::VerifyColumnMissing, {table.name, column}) + "\n";
        }
        for (const TypeChange& change : table.typesChanged) {
            columns += std::string("  ") +
                       say(Id::VerifyColumnType,
                           {table.name, change.column, change.present, change.shipped}) +
                       "\n";
        }
        differences += table.rows.size();
    }
    if (!columns.empty()) {
        out += std::string("\n") + columns;
    }
    // Column differences are already in the text by now, so a report may end here even though the
    // tables differ.
    if (differences == 0) {
        return out;
    }
    out += std::string("\n") + say(Id::VerifyRowsHeading, {std::to_string(differences)}) + "\n";
    std::size_t shown = 0;
    for (const TableVerdict& table : verdict.tables) {
        for (const RowDifference& row : table.rows) {
            // Tested before a row is written, so the closing line appears only when rows are
            // really left out. With a limit of 50, 50 differences are all listed without it, while
            // 53 list 50 and report 3 more. The return leaves both loops.
            if (shown == rowLimit) {
                out += say(Id::VerifyMoreRows, {std::to_string(differences - shown)}) + "\n";
                return out;
            }
            ++shown;
            out += std::string("  ") + table.name + " " + say(rowText(row.kind)) + " (" +
                   pairs(table.keyColumns, row.key) + ")";
            // A changed row lists just the columns that differ, shipped value first; its key,
            // already written, tells which row it is.
            if (row.kind == RowDifference::Kind::Changed) {
                for (const ColumnChange& change : row.changes) {
                    out += std::string("\n    ") + change.column + ": " +
                           say(Id::VerifyShippedPresent,
                               {quoted(change.shipped), quoted(change.present)});
                }
            } else {
                // An added or missing row has no counterpart to set against it, so its compared
                // columns are written out with their values.
                out += std::string(": ") + pairs(table.comparedColumns, row.values);
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace qx::verify
