/*
 * Follows a query's answers as a state machine that takes one packet per call of feed. startAnswer
 * decides between an OK and a result set, and endAnswer either returns to AnswerStart or finishes,
 * depending on the status flags. answerIndex_ counts finished answers and, compared with
 * resultSetIndex_, tells whether the current rows are kept. Once the state is Done, a further
 * packet is malformed.
 */
#include "QueryAnswerReader.h"

#include "EMyError.h"
#include "Answers.h"
#include "ByteReader.h"
#include "Catalogue.h"

namespace qx::protocol {
namespace {
// The server never sends more columns than a table may have.
constexpr std::uint64_t kMaxColumns = 4096;
} // namespace

bool QueryAnswerReader::feed(std::span<const std::uint8_t> packet) {
    if (isError(packet) && state_ != State::Done) {
        // Set before the raise, so that the reader stays finished after the exception.
        state_ = State::Done;
        raiseServerError(packet);
    }
    switch (state_) {
    case State::AnswerStart:
        return startAnswer(packet);
    case State::ColumnDefinitions:
        readColumnDefinition(packet);
        // startAnswer refuses a count of zero, so at least one definition is due here; with two
        // columns the second packet moves on to ColumnsEnd.
        if (++columnsSeen_ == columnCount_) {
            state_ = State::ColumnsEnd;
        }
        return true;
    case State::ColumnsEnd:
        if (!isEof(packet)) {
            ByteReader::malformed();
        }
        // Only recorded: whether another answer follows is decided by the EOF after the rows.
        lastStatus_ = parseEofStatus(packet);
        state_ = State::Rows;
        return true;
    case State::Rows:
        if (isEof(packet)) {
            return endAnswer(parseEofStatus(packet));
        }
        readRow(packet);
        return true;
    case State::Done:
        break;
    }
    ByteReader::malformed();
}

bool QueryAnswerReader::startAnswer(std::span<const std::uint8_t> packet) {
    // An OK is a whole answer in one packet and still advances answerIndex_. For a SET followed by
    // a SELECT, the result set therefore gets index 1.
    if (isOk(packet)) {
        return endAnswer(parseOk(packet).status);
    }
    if (isLocalInfileRequest(packet)) {
        state_ = State::Done;
        throw EMyError(errors::kLocalInfileRefused, text::say(text::Id::LocalFileRefused));
    }
    ByteReader reader(packet);
    columnCount_ = reader.lengthEncodedInt();
    if (columnCount_ == 0 || columnCount_ > kMaxColumns || !reader.atEnd()) {
        ByteReader::malformed();
    }
    // With Keep::First a later result set leaves resultSetIndex_ at the earlier answer, so
    // collecting() is false for it. With Keep::Last each new one replaces what was gathered.
    if (!sawResultSet_ || keep_ == Keep::Last) {
        sawResultSet_ = true;
        resultSetIndex_ = answerIndex_;
        resultSet_ = ResultSet();
    }
    columnsSeen_ = 0;
    state_ = State::ColumnDefinitions;
    return true;
}

bool QueryAnswerReader::endAnswer(std::uint16_t status) {
    lastStatus_ = status;
    ++answerIndex_;
    if (status & kServerMoreResultsExist) {
        state_ = State::AnswerStart;
        return true;
    }
    state_ = State::Done;
    return false;
}

// Column definition 4.1: catalog, schema, table, original table, name, original
// name (all length-encoded strings), then a length-encoded 0x0C and 12 bytes of
// character set, length, type, flags and decimals.
void QueryAnswerReader::readColumnDefinition(std::span<const std::uint8_t> packet) {
    ByteReader reader(packet);
    for (int skipped = 0; skipped < 4; ++skipped) {
        reader.lengthEncodedString();
    }
    const std::string_view name = reader.lengthEncodedString();
    reader.lengthEncodedString();
    const std::uint64_t fixedLength = reader.lengthEncodedInt();
    // A block longer than 12 bytes is accepted, but it must lie within the packet; its contents
    // are not used.
    if (fixedLength < 12 || fixedLength > reader.remaining()) {
        ByteReader::malformed();
    }
    if (collecting()) {
        resultSet_.addColumn(std::string(name));
    }
}

// Text row: one length-encoded string per column, 0xFB for NULL, nothing after.
void QueryAnswerReader::readRow(std::span<const std::uint8_t> packet) {
    ByteReader reader(packet);
    for (std::uint64_t column = 0; column < columnCount_; ++column) {
        // Values are read even when they are dropped, since that moves the reader on and lets the
        // check below catch a row of the wrong length.
        const auto value = reader.nullableLengthEncodedString();
        if (collecting()) {
            resultSet_.addValue(value);
        }
    }
    if (!reader.atEnd()) {
        ByteReader::malformed();
    }
}

} // namespace qx::protocol
