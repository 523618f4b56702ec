#pragma once

#include "ResultSet.h"
#include "TMyConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::install {

// The install check's own statements: short texts sent as they stand. Every
// answer is awaited for at most answerSeconds, so a path that went silent
// cannot hold the program; the waits that belong to the statement itself (a
// lock) are bounded on the server's side and counted into answerSeconds.
inline ResultSet query(TMyConnection& connection, std::string_view sql, int answerSeconds) {
    return connection.runStatement(sql, TMyAnswerMode::RequireResultSet, answerSeconds);
}

inline void execute(TMyConnection& connection, std::string_view sql, int answerSeconds) {
    connection.runStatement(sql, TMyAnswerMode::ReadAll, answerSeconds);
}

// A query whose answer always has a row (a SELECT without FROM, or one over a
// LEFT JOIN from a single row). An answer without it is never read as a value:
// raises EMyError naming the statement, since a setting of the server or a
// proxy cut the answer and nothing that follows could be trusted.
ResultSet queryRow(TMyConnection& connection, std::string_view sql, int answerSeconds);

// Runs a statement whose failure is not worth reporting; returns its error
// number, 0 on success (-1 for the client's own errors).
int executeQuietly(TMyConnection& connection, std::string_view sql, int answerSeconds) noexcept;

// The text of one value of the first row; nothing for NULL or no row.
std::optional<std::string> valueAt(const ResultSet& rows, std::size_t column);

// A whole number read from a value, or nothing when it is not one.
std::optional<unsigned long long> numberAt(const ResultSet& rows, std::size_t column);

} // namespace qx::install
