#pragma once

#include <string_view>

namespace qx::install {

// What tells one server apart from every other, as an SQL expression a
// session reads: the one definition the lock row, the lock's session and the
// lost-session check share. Host name and port alone do not: a cloned machine
// or container keeps them, and with them its settings (server_id,
// wsrep_node_name) and its data directory. A clone cannot keep the second its
// server started (the status's Uptime counts from it, in the same clock as
// UNIX_TIMESTAMP(), so the difference stays put when the clock is stepped),
// nor, on a Galera node, its member id in the group, which the node draws
// anew at every start and no two members share. Both change with a restart,
// as they should: the session numbers start again then, so a number read
// before it names a stranger after it. Host name and port lead, for the
// people who read a lock row or a message.
inline constexpr std::string_view kNodeIdentity =
    "CONCAT(@@hostname, ':', @@port, '/', CAST(UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM "
    "information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME') AS SIGNED), '/', "
    "COALESCE((SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
    "'WSREP_GCOMM_UUID'), ''))";

// On a server that keeps its status elsewhere (MySQL from 5.7 on), host name
// and port are all there is to read; a restart there is told by the session
// numbers alone.
inline constexpr std::string_view kNodeNameOnly = "CONCAT(@@hostname, ':', @@port)";

// The part of an identity a person recognises: host name and port.
inline std::string_view nodeName(std::string_view identity) {
    return identity.substr(0, identity.find('/'));
}

} // namespace qx::install
