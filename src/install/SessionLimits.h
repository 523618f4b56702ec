#pragma once

#include <string>
#include <string_view>

namespace qx::install {

// Session settings a site may set for every account that change what the
// install check's own statements answer or whether they run: sql_select_limit
// cuts a SELECT's rows (a lock statement answered with no row), max_join_size
// refuses the probe and the marker's read as too large (1104), sql_safe_updates
// may refuse the DELETE of a stale lock row. They are lifted for this
// session only, in the SET the same round trip carries anyway. Autocommit
// off (a server option, init_connect) goes with them: every read would open
// a transaction whose metadata locks stay until the session ends, holding
// another installer's script off while a window waits after a failure, and
// a lock row's delete would never reach the other nodes.
inline constexpr std::string_view kAnswersUncut = "sql_select_limit = 18446744073709551615, "
                                                  "sql_big_selects = 1, sql_safe_updates = 0, "
                                                  "autocommit = 1";

// "SET SESSION ...;" lifting those limits, for sending ahead of a statement;
// the first statement of every session the install check opens carries it.
std::string answersUncut();

// The same with this session's metadata lock waits bounded to seconds where
// the server knows that limit: the probe's prefix, so the no-op run sends no
// more round trips than without it.
std::string probeSessionSettings(int lockWaitSeconds, std::string_view serverVersion);

} // namespace qx::install
