#pragma once

#include <string_view>

namespace qx::install {

// Whether a server of this greeting version bounds metadata lock waits with
// lock_wait_timeout (MySQL and MariaDB from 5.5 on). A version that does not
// read as one is taken as a current server.
bool knowsLockWaitTimeout(std::string_view serverVersion);

} // namespace qx::install
