#include "WaitErrors.h"

#include "Catalogue.h"
#include "SessionCalls.h"

namespace qx::install {
namespace {

constexpr int kInnodbLockWaitTimeout = errors::kLockWaitTimeout; // both limits answer 1205
constexpr int kMariadbStatementTimeout = 1969;                   // max_statement_time
constexpr int kMysqlStatementTimeout = 3024;                     // max_execution_time

} // namespace

bool isEndedWait(const EMyError& error) {
    const int code = error.ErrorCode();
    return code == kInnodbLockWaitTimeout || code == kMariadbStatementTimeout ||
           code == kMysqlStatementTimeout;
}

EMyError explainEndedWait(const EMyError& error, std::string_view what, const std::string& database,
                          int lockWaitSeconds, std::string_view outcome) {
    const std::string waited = text::saySeconds(lockWaitSeconds);
    if (error.ErrorCode() == kInnodbLockWaitTimeout) {
        return error.WithAdvice(
            text::say(text::Id::LockHeldByAnotherSession, {what, database, outcome, waited}));
    }
    if (error.ErrorCode() == kMariadbStatementTimeout ||
        error.ErrorCode() == kMysqlStatementTimeout) {
        return error.WithAdvice(text::say(text::Id::ServerStatementLimit, {what, waited, outcome}));
    }
    return error;
}

} // namespace qx::install
