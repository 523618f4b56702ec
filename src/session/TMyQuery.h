#pragma once

#include "ResultSet.h"
#include "TMyConnection.h"

#include <string>
#include <string_view>
#include <vector>

// A statement text bound to a session.
class TMyQuery {
public:
    TMyConnection* Connection = nullptr;
    bool FetchAll = true;         // the whole result is fetched when the query is opened
    int CommandTimeout = 0;       // seconds per answer; 0 means up to a year
    std::vector<std::string> SQL; // the statement text as lines of bytes

    // The text sent: every line followed by CR LF, then every trailing byte at
    // or below the space removed.
    std::string Text() const;
    // The same text as pieces that point into SQL, for sending without a copy.
    std::vector<std::string_view> TextPieces() const;

    // Runs the text, which must answer with a result set, and holds its rows.
    void Open();
    // Discards the rows; nothing is sent.
    void Close();
    // Runs the text and reads every answer; the first error raises.
    void Execute();

    bool Active() const { return active_; }
    const ResultSet& Rows() const { return rows_; }

private:
    TMyConnection& connection() const;

    bool active_ = false;
    ResultSet rows_;
};
