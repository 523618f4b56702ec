#pragma once

#include "../ResultSet.h"

#include <cstdint>
#include <optional>
#include <span>

namespace qx::protocol {

// Follows the answers to one text-protocol query, packet by packet, without
// touching the network. With multiple statements the server sends one answer
// per statement: an OK packet, or a result set (column count, column
// definitions, EOF, rows, EOF); each announces in its status whether another
// follows. The first error packet ends the whole answer.
//
// feed() raises the server's error as EMyError, 2027 for a packet that does not
// fit, and 2068 for a LOCAL INFILE request, which this client never grants.
class QueryAnswerReader {
public:
    // Which result set's rows are collected, wherever it comes among the
    // answers (a query may set something before it reads); the rows of every
    // other result set are read and dropped.
    enum class Keep { None, First, Last };
    explicit QueryAnswerReader(Keep keep) : keep_(keep) {}

    // Takes the next packet; returns true while more packets belong to the answer.
    bool feed(std::span<const std::uint8_t> packet);

    // Whether the next packet begins a new answer (one statement's), as after
    // construction.
    bool atAnswerStart() const { return state_ == State::AnswerStart; }

    // Whether any answer was a result set.
    bool sawResultSet() const { return sawResultSet_; }
    // The server's status flags from the last answer that carried them (OK or
    // EOF): autocommit, in transaction, ... Nothing before any.
    std::optional<std::uint16_t> lastStatus() const { return lastStatus_; }
    ResultSet takeResultSet() { return std::move(resultSet_); }
    // The statements whose answers were read whole: with an error, those
    // ahead of the statement that failed.
    std::size_t completedAnswers() const { return answerIndex_; }

private:
    enum class State { AnswerStart, ColumnDefinitions, ColumnsEnd, Rows, Done };

    bool startAnswer(std::span<const std::uint8_t> packet);
    bool endAnswer(std::uint16_t status);
    void readColumnDefinition(std::span<const std::uint8_t> packet);
    void readRow(std::span<const std::uint8_t> packet);
    bool collecting() const { return keep_ != Keep::None && resultSetIndex_ == answerIndex_; }

    Keep keep_;
    State state_ = State::AnswerStart;
    std::size_t answerIndex_ = 0;
    std::uint64_t columnCount_ = 0;
    std::uint64_t columnsSeen_ = 0;
    bool sawResultSet_ = false;
    std::size_t resultSetIndex_ = 0; // the answer whose rows are kept
    std::optional<std::uint16_t> lastStatus_;
    ResultSet resultSet_;
};

} // namespace qx::protocol
