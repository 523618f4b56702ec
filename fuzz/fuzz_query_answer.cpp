// The answers to a query: OK packets, result sets (column count, column
// definitions, EOF, rows, EOF), errors and LOCAL INFILE requests, chained by
// the more-results flag. Every input must end in a complete answer or an
// EMyError, and a complete result set must hold whole rows only.

#include "EMyError.h"
#include "FuzzPackets.h"
#include "protocol/QueryAnswerReader.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// Every value of every row must be readable, and nothing may be left over
// beyond the last whole row.
void checkResultSet(const ResultSet& rows) {
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        for (std::size_t column = 0; column < rows.columnCount(); ++column) {
            if (const auto value = rows.value(row, column)) {
                volatile char first = value->empty() ? 0 : value->front();
                (void)first;
            }
        }
    }
    if (rows.columnCount() > 0) {
        try {
            rows.value(rows.rowCount(), 0);
        } catch (const std::out_of_range&) {
            return;
        }
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A query keeps its first result set, the install check's first read its
    // last; the script reads and drops all.
    using Keep = qx::protocol::QueryAnswerReader::Keep;
    const Keep keep = data[0] % 3 == 0 ? Keep::None : data[0] % 3 == 1 ? Keep::First : Keep::Last;
    const auto packets = qx::fuzz::splitFrames({data + 1, size - 1});
    qx::protocol::QueryAnswerReader reader(keep);
    std::size_t fed = 0;
    try {
        bool more = true;
        while (more && fed < packets.size()) {
            more = reader.feed(packets[fed++]);
        }
        if (!more) {
            const ResultSet rows = reader.takeResultSet();
            if (keep == Keep::None && rows.columnCount() != 0) {
                std::abort();
            }
            checkResultSet(rows);
            // A finished answer takes nothing more.
            if (fed < packets.size()) {
                reader.feed(packets[fed]);
                std::abort();
            }
        }
    } catch (const EMyError&) {
    }
    return 0;
}
