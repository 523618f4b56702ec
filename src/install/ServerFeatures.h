#pragma once

#include <string>
#include <string_view>

namespace qx::install {

// Whether a server of this greeting version bounds metadata lock waits with
// lock_wait_timeout (MySQL and MariaDB from 5.5 on). A version that does not
// read as one is taken as a current server.
bool knowsLockWaitTimeout(std::string_view serverVersion);

// The statement, with its ';', that bounds this session's metadata lock waits
// to seconds, for sending ahead of a statement in the same round trip; empty
// on a server that knows no such limit.
std::string lockWaitBound(int seconds, std::string_view serverVersion);

} // namespace qx::install
