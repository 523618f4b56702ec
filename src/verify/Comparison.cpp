/*
 * Compares the tables as shipped with what was read from a site and sums the result up as one
 * state and an exit code. For each table, columns are matched by name first, and rows are then
 * paired by a key built from the matched columns. Rows are held as values in matched-column order,
 * so one position means the same column on both sides. The table results are then weighed together
 * with the site's marker and locks, where the more serious finding hides the lesser one in the
 * overall state but not in the table details.
 */
#include "Comparison.h"

#include <algorithm>
#include <unordered_map>

namespace qx::verify {
namespace {

// Values joined so that no two different rows give the same text: each value
// led by its length, NULL by a mark of its own.
std::string keyText(const Row& row, const std::vector<std::size_t>& columns) {
    // The length prefix keeps neighbouring values apart: "ab", NULL and "" give 2:abN;0: while "a"
    // and "b" give 1:a1:b, not the same text as "ab". N cannot be taken for a value, since a
    // value's part starts with a digit.
    std::string text;
    for (const std::size_t column : columns) {
        const Value& value = row[column];
        if (!value) {
            text += "N;";
        } else {
            text += std::to_string(value->size()) + ":" + *value;
        }
    }
    return text;
}

Value siteValue(const ResultSet& rows, std::size_t row, std::size_t column) {
    // Copies the text into a value of its own and keeps NULL distinct from an empty string.
    const auto value = rows.value(row, column);
    return value ? Value(std::string(*value)) : Value();
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TableVerdict compareTable(const ShippedTable& shipped, const SiteTable& site) {
    TableVerdict verdict;
    verdict.name = shipped.name;
    verdict.shippedRows = shipped.rows.size();
    // A table that is missing or refused has nothing to compare, so the verdict returns with its
    // row counts for differences untouched.
    if (site.presence == SiteTable::Presence::Missing) {
        verdict.status = TableVerdict::Status::Missing;
        return verdict;
    }
    if (site.presence == SiteTable::Presence::Refused) {
        verdict.status = TableVerdict::Status::Refused;
        verdict.refusal = site.refusal;
        return verdict;
    }

    // Columns by name (the server compares names without case).
    std::vector<std::size_t> shippedCompared; // shipped column index
    // Grows in step with shippedCompared: the same position in both lists names the same column,
    // even when the site orders its columns differently.
    std::vector<std::size_t> siteCompared;    // the same column's index on the site
    for (std::size_t column = 0; column < shipped.columns.size(); ++column) {
        const ShippedColumn& wanted = shipped.columns[column];
        const auto found =
            std::find_if(site.columns.begin(), site.columns.end(), [&](const SiteColumn& present) {
                return lowered(present.name) == lowered(wanted.name);
            });
        if (found == site.columns.end()) {
            verdict.columnsMissing.push_back(wanted.name);
            continue;
        }
        // A changed type is noted, but the column still takes part in the row comparison.
        if (lowered(found->type) != lowered(wanted.type)) {
            verdict.typesChanged.push_back({wanted.name, wanted.type, found->type});
        }
        shippedCompared.push_back(column);
        siteCompared.push_back(static_cast<std::size_t>(found - site.columns.begin()));
    }
    // The opposite search finds columns only the site has; their values are not compared.
    for (const SiteColumn& present : site.columns) {
        if (std::none_of(shipped.columns.begin(), shipped.columns.end(),
                         [&](const ShippedColumn& wanted) {
                             return lowered(present.name) == lowered(wanted.name);
                         })) {
            verdict.columnsAdded.push_back(present.name);
        }
    }

    // Rows by the primary key where the site still has its columns, else by
    // every compared column (a row then differs only by being added or missing).
    std::vector<std::size_t> keyOf; // positions in the compared lists
    // Translates shipped column indexes into positions. With shipped columns 0, 1 and 2, the key
    // on 2 and column 1 gone from the site, shippedCompared is {0, 2} and the key position is 1.
    for (const std::size_t keyColumn : shipped.key) {
        const auto at = std::find(shippedCompared.begin(), shippedCompared.end(), keyColumn);
        if (at == shippedCompared.end()) {
            // Part of a key may not identify a row, so positions already collected are dropped and
            // the whole-row fallback below takes over.
            keyOf.clear();
            break;
        }
        keyOf.push_back(static_cast<std::size_t>(at - shippedCompared.begin()));
    }
    // Also reached when the shipped table has no key at all.
    if (keyOf.empty()) {
        for (std::size_t position = 0; position < shippedCompared.size(); ++position) {
            keyOf.push_back(position);
        }
    }
    std::vector<std::string> comparedNames;
    for (const std::size_t column : shippedCompared) {
        comparedNames.push_back(shipped.columns[column].name);
    }
    std::vector<std::string> keyNames;
    for (const std::size_t position : keyOf) {
        keyNames.push_back(comparedNames[position]);
    }

    // Cuts a shipped row down to the compared columns, in the order the site values are collected
    // below, so the two can be compared position by position.
    const auto comparedShipped = [&](const Row& row) {
        Row values;
        for (const std::size_t column : shippedCompared) {
            values.push_back(row[column]);
        }
        return values;
    };
    // Shipped rows by key; a key met again (whole-row keys may repeat) queues.
    std::unordered_map<std::string, std::vector<std::size_t>> shippedByKey;
    std::vector<Row> shippedRows;
    shippedRows.reserve(shipped.rows.size());
    for (std::size_t row = 0; row < shipped.rows.size(); ++row) {
        shippedRows.push_back(comparedShipped(shipped.rows[row]));
        // Row numbers queue in shipped order, so equal keys are paired first come, first served.
        shippedByKey[keyText(shippedRows.back(), keyOf)].push_back(row);
    }
    std::vector<bool> matched(shipped.rows.size(), false);
    // One slot per shipped row, filled as site rows are paired, so differences can later be listed
    // in shipped order whatever order the site returns.
    std::vector<RowDifference> changed(shipped.rows.size());
    std::vector<RowDifference> added;
    verdict.presentRows = site.rows.rowCount();
    for (std::size_t row = 0; row < site.rows.rowCount(); ++row) {
        Row values;
        values.reserve(siteCompared.size());
        for (const std::size_t column : siteCompared) {
            values.push_back(siteValue(site.rows, row, column));
        }
        const std::string key = keyText(values, keyOf);
        auto found = shippedByKey.find(key);
        // An empty queue means each shipped row with this key is already paired: with two equal
        // rows shipped and three on the site, the third counts as added.
        if (found == shippedByKey.end() || found->second.empty()) {
            RowDifference difference;
            difference.kind = RowDifference::Kind::Added;
            // The key is copied out before values is moved from below; the other way round it
            // would read moved-from data.
            for (const std::size_t position : keyOf) {
                difference.key.push_back(values[position]);
            }
            difference.values = std::move(values);
            added.push_back(std::move(difference));
            continue;
        }
        const std::size_t shippedRow = found->second.front();
        // Taking the row off the queue keeps a second site row with the same key from pairing with
        // it again.
        found->second.erase(found->second.begin());
        matched[shippedRow] = true;
        RowDifference& difference = changed[shippedRow];
        // With whole-row keys this finds nothing, since equal keys already mean equal values.
        for (std::size_t position = 0; position < values.size(); ++position) {
            if (values[position] != shippedRows[shippedRow][position]) {
                difference.changes.push_back(
                    {comparedNames[position], shippedRows[shippedRow][position], values[position]});
            }
        }
    }
    for (std::size_t row = 0; row < shipped.rows.size(); ++row) {
        // Paired without a difference, so there is nothing to report. An unpaired row also has no
        // changes recorded, which is why matched is tested too.
        if (matched[row] && changed[row].changes.empty()) {
            continue;
        }
        RowDifference difference = std::move(changed[row]);
        difference.kind =
            matched[row] ? RowDifference::Kind::Changed : RowDifference::Kind::Missing;
        for (const std::size_t position : keyOf) {
            difference.key.push_back(shippedRows[row][position]);
        }
        if (!matched[row]) {
            // A missing row carries all its compared values, as an added one does; a changed row
            // carries just its changes.
            difference.values = shippedRows[row];
            ++verdict.missing;
        } else {
            ++verdict.changed;
        }
        verdict.rows.push_back(std::move(difference));
    }
    verdict.added = added.size();
    verdict.comparedColumns = std::move(comparedNames);
    verdict.keyColumns = std::move(keyNames);
    // Added rows have no shipped position, so they follow the changed and missing ones.
    std::move(added.begin(), added.end(), std::back_inserter(verdict.rows));

    // Column differences outrank row differences in the status; the row differences and their
    // counts stay in the verdict.
    const bool otherColumns = !verdict.columnsAdded.empty() || !verdict.columnsMissing.empty() ||
                              !verdict.typesChanged.empty();
    verdict.status = otherColumns           ? TableVerdict::Status::OtherColumns
                     : verdict.rows.empty() ? TableVerdict::Status::AsShipped
                                            : TableVerdict::Status::Changed;
    return verdict;
}

} // namespace

// Tables are paired by index, not by name, so site.tables must follow the order of shipped. Where
// one list is shorter, the rest of the other is not compared.
Verdict compare(const std::vector<ShippedTable>& shipped, SiteReading site) {
    Verdict verdict;
    bool missing = false, refused = false, otherColumns = false, changed = false;
    for (std::size_t index = 0; index < shipped.size() && index < site.tables.size(); ++index) {
        verdict.tables.push_back(compareTable(shipped[index], site.tables[index]));
        switch (verdict.tables.back().status) {
        case TableVerdict::Status::Missing:
            missing = true;
            break;
        case TableVerdict::Status::Refused:
            refused = true;
            break;
        case TableVerdict::Status::OtherColumns:
            otherColumns = true;
            break;
        case TableVerdict::Status::Changed:
            changed = true;
            break;
        case TableVerdict::Status::AsShipped:
            break;
        }
    }
    using State = Verdict::State;
    // The order of these tests is the ranking. A refused table or unknown marker comes first
    // because the other answers would rest on a partial reading.
    if (refused || site.marker == SiteReading::Marker::Unknown) {
        verdict.state = State::Incomplete; // what was read is reported all the same
    } else if (site.lockHolder || !site.lockRows.empty()) {
        // A lock outranks the marker: a site with both a lock row and a marker of Ours is in
        // progress, not unfinished.
        verdict.state = State::InProgress;
    } else if (site.marker == SiteReading::Marker::Ours ||
               site.marker == SiteReading::Marker::Foreign) {
        verdict.state = State::Unfinished;
    } else if (missing) {
        verdict.state = State::Missing;
    } else if (otherColumns) {
        verdict.state = State::OtherColumns;
    } else if (changed) {
        verdict.state = State::Changed;
    } else {
        verdict.state = State::AsShipped;
    }
    // Moved last, because the tests above still read the marker and the locks.
    verdict.site = std::move(site);
    return verdict;
}

// 0 means as shipped and 2 means the reading was incomplete; the remaining states share 1, as
// would a state added later without a case of its own.
int exitCodeOf(Verdict::State state) {
    switch (state) {
    case Verdict::State::AsShipped:
        return 0;
    case Verdict::State::Incomplete:
        return 2;
    default:
        return 1;
    }
}

} // namespace qx::verify
