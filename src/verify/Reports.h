#pragma once

#include "Catalogue.h"
#include "Comparison.h"

#include <cstddef>
#include <limits>
#include <string>

// The verify report in its three layouts (README, "Verifying the tables").
namespace qx::verify {

enum class Format { Text, Csv, Json };

struct ReportHeading {
    std::string database;
    std::string server; // host:port
};

// For a person: the state, the lock and marker, a line per table with its
// counts, the columns that differ, then the rows, at most rowLimit of them.
std::string textReport(const Verdict& verdict, const ReportHeading& heading,
                       text::Language language,
                       std::size_t rowLimit = std::numeric_limits<std::size_t>::max());

// One line per fact: table,kind,key,column,shipped,present.
std::string csvReport(const Verdict& verdict);

// One object: the state, the exit code, the lock and marker, and per table
// its counts, column differences and rows.
std::string jsonReport(const Verdict& verdict, const ReportHeading& heading);

// The word scripts match on: "as-shipped", "changed", ...
std::string_view stateWord(Verdict::State state);
std::string_view statusWord(TableVerdict::Status status);
std::string_view rowWord(RowDifference::Kind kind);

} // namespace qx::verify
