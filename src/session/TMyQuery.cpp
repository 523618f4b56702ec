/*
 * Builds one statement text from the query's lines and runs it on the bound session. Open keeps
 * the rows of the result set, while Execute reads the answers and leaves the query inactive.
 */
#include "TMyQuery.h"

std::vector<std::string_view> TMyQuery::TextPieces() const {
    static constexpr std::string_view kLineBreak = "\r\n";
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * SQL.size());
    for (const auto& line : SQL) {
        // The views stay good only while SQL is unchanged, so a caller must not edit it before the
        // send is over.
        pieces.emplace_back(line);
        pieces.push_back(kLineBreak);
    }
    // Every trailing byte at or below the space goes, across line ends.
    while (!pieces.empty()) {
        std::string_view& last = pieces.back();
        while (!last.empty() && static_cast<unsigned char>(last.back()) <= ' ') {
            last.remove_suffix(1);
        }
        // The lines "SELECT 1 " and "" give four pieces: the last three shrink to nothing and are
        // dropped, and the first stays as "SELECT 1".
        if (!last.empty()) {
            break;
        }
        pieces.pop_back();
    }
    return pieces;
}

std::string TMyQuery::Text() const {
    std::string text;
    for (const auto piece : TextPieces()) {
        text += piece;
    }
    return text;
}

TMyConnection& TMyQuery::connection() const {
    if (Connection == nullptr) {
        throw EMyError(qx::errors::kClientUsage, "The query has no connection");
    }
    return *Connection;
}

void TMyQuery::Open() {
    if (!FetchAll) {
        throw EMyError(qx::errors::kClientUsage, "Only whole results can be fetched");
    }
    // Old rows go before the run, so a statement that raises leaves the query inactive and empty.
    Close();
    rows_ =
        connection().runStatement(TextPieces(), TMyAnswerMode::RequireResultSet, CommandTimeout);
    active_ = true;
}

void TMyQuery::Close() {
    rows_ = ResultSet();
    active_ = false;
}

void TMyQuery::Execute() {
    Close();
    connection().runStatement(TextPieces(), TMyAnswerMode::ReadAll, CommandTimeout);
}
