#pragma once

#include "EMyError.h"

#include <string>
#include <string_view>

namespace qx::install {

// Whether the error is a wait that ran out: a lock wait (lock_wait_timeout,
// innodb_lock_wait_timeout) or the server's own statement time limit.
bool isEndedWait(const EMyError& error);

// The error with advice on which limit ended the wait and what to do. what
// names the object waited for, as the person will recognise it ("the table
// qx_subsystem"); outcome says what the run left behind ("Nothing was changed").
// Any other error is returned as it is.
EMyError explainEndedWait(const EMyError& error, std::string_view what, const std::string& database,
                          int lockWaitSeconds, std::string_view outcome);

} // namespace qx::install
