/*
 * Sends KILL for another session's number, sorts the server's refusals into results, then polls
 * the process list until the number is gone or the deadline passes.
 */
#include "ConnectionEnd.h"

#include "LostSession.h"
#include "SessionCalls.h"

#include <string>

namespace qx::install {
namespace {
constexpr int kUnknownThread = 1094;
constexpr int kNotOwnerOfThread = 1095;
} // namespace

EndResult endConnection(TMyConnection& connection, std::uint64_t id,
                        std::chrono::steady_clock::time_point deadline, int answerSeconds) {
    if (id == 0) {
        return EndResult::StillThere;
    }
    const std::string number = std::to_string(id);
    int killed = 0;
    try {
        execute(connection, "KILL " + number, answerSeconds);
    } catch (const EMyError& error) {
        if (sessionLost(error, connection)) {
            throw;
        }
        killed = error.ErrorCode();
    }
    if (killed == kNotOwnerOfThread) {
        return EndResult::NotPermitted;
    }
    // An unknown thread has already ended, so it goes on to the poll, which confirms it with a
    // count of 0.
    if (killed != 0 && killed != kUnknownThread) {
        return EndResult::StillThere;
    }
    try {
        // A missing value compares unequal to 0, so an answer without a count keeps the wait going
        // instead of passing for Gone.
        while (numberAt(queryRow(connection,
                                 "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                                     number,
                                 answerSeconds),
                        0) != 0U) {
            // Checked only after a look at the list: even a deadline already past allows one
            // count, and Gone if it is 0.
            if (connection.Now() >= deadline) {
                return EndResult::StillThere;
            }
            // The server waits, so the client needs no clock of its own to sleep on.
            execute(connection, "DO SLEEP(0.1)", answerSeconds);
        }
    } catch (const EMyError& error) {
        if (sessionLost(error, connection)) {
            throw;
        }
        return EndResult::StillThere;
    }
    return EndResult::Gone;
}

} // namespace qx::install
