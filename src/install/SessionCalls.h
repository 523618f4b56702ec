#pragma once

#include "ResultSet.h"
#include "TMyConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::install {

// The install check's own statements: short texts sent as they stand, waiting
// as long as the server works (the waits that matter are bounded on the
// server's side).
inline ResultSet query(TMyConnection& connection, std::string_view sql) {
    return connection.runStatement(sql, TMyAnswerMode::RequireResultSet, 0);
}

inline void execute(TMyConnection& connection, std::string_view sql) {
    connection.runStatement(sql, TMyAnswerMode::ReadAll, 0);
}

// Runs a statement whose failure is not worth reporting; returns its error
// number, 0 on success (-1 for the client's own errors).
int executeQuietly(TMyConnection& connection, std::string_view sql) noexcept;

// The text of one value of the first row; nothing for NULL or no row.
std::optional<std::string> valueAt(const ResultSet& rows, std::size_t column);

// A whole number read from a value, or nothing when it is not one.
std::optional<unsigned long long> numberAt(const ResultSet& rows, std::size_t column);

// The error with a line of advice after the server's or client's own text.
EMyError withAdvice(const EMyError& error, const std::string& advice);

} // namespace qx::install
