#pragma once

#include "PacketBytes.h"
#include "net/Transport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {

// A MySQL server in miniature for the install check's decisions: it keeps the
// few facts the check asks about (is the registry there, is there a marker and
// whose, is the install lock free) and answers each statement as a server
// would, changing those facts as the statement would. A test may step in
// before any statement: answer otherwise, or drop the connection.
class FakeInstallServer {
public:
    struct Answer {
        std::vector<Bytes> payloads; // packets, sequence ids are added; none: silence
        bool dropConnection = false; // read the statement, then close without a word
    };

    // The facts.
    bool registry = false;
    bool readOnly = false;                    // @@GLOBAL.read_only: a replica
    std::optional<std::string> markerComment; // the marker table's comment, if it exists
    bool namedLockFree = true;
    bool namedLocksRefused = false;      // as a Galera node of some versions refuses GET_LOCK
    bool clusterNode = false;            // @@wsrep_on
    std::string serverName = "db0:3306"; // @@hostname:@@port; another server behind the same name
    bool knowsWsrep = true;              // a server built without cluster support does not
    bool knowsStatusTable = true;        // information_schema.GLOBAL_STATUS; MySQL 8 has none
    bool lockRowTaken = false;
    // The session whose row it is, on this node; 0: another node's installer.
    // A delete frees the row only when it names that session.
    std::uint64_t lockRowSession = 0;
    // The connection of this client's that holds the named lock, 0 for none;
    // a session the client lost keeps it, and is in the process list, until
    // it is ended with KILL.
    std::uint64_t lockSession = 0;
    // How many looks at the process list a killed session of this client's
    // still shows in, as one rolling back does; its lock row must stay until
    // it has gone, or another node's installer could start beside it.
    int killedSessionLingers = 0;
    bool rowFreedWhileItsSessionRan = false;
    std::string characterSetResults = "latin1"; // as init_connect may have changed it
    bool autocommit = true;                     // as the server's status flags say
    std::string serverVersion = "5.5.5-10.11.19-MariaDB";
    // The session that holds the named lock while it is not free: connection
    // 7 of another workstation, as the process list shows it to this account.
    std::string holderCommand = "Query";
    int holderIdleSeconds = 3;
    bool holderVisible = true;
    bool holderMayBeEnded = true; // KILL 7 ends it and frees the lock
    std::uint64_t maxAllowedPacket = 16 << 20;
    int scriptFailsAtStatement = 0; // 1-based; 0: the script runs through
    int scriptError = 1050;

    // Steps in before the statement is answered; nothing: the usual answer.
    std::function<std::optional<Answer>(const std::string& statement)> intercept;
    // A client waiting for an answer that does not come waits to its
    // deadline, as on a real network; otherwise the wait ends at once.
    bool silenceLasts = false;

    // What the client sent: "connect" for every login, then each statement
    // (a query of several statements is logged statement by statement).
    std::vector<std::string> log;
    int queries = 0; // round trips: query texts received, whatever they hold
    // The server's id of the connection that sent the statement being
    // answered; each login gets the next, from 42 on. The greeting carries
    // its low 32 bits only, as a server's does; CONNECTION_ID() the whole.
    std::uint64_t connectionId = 41;
    // For each answer that never came: the seconds the client was prepared
    // to wait for it (its deadline, as the read was given it).
    std::vector<double> silentWaits;

    net::TransportFactory factory();

    // The first words of each logged statement, for compact expectations.
    std::vector<std::string> trail(std::size_t words = 2) const;

    static Answer ok(int count = 1);
    static Answer error(int code, const std::string& message);
    static Answer rows(const std::vector<std::vector<std::optional<std::string>>>& values,
                       std::size_t columns);
    static Answer drop() { return {.payloads = {}, .dropConnection = true}; }

    // The answer to one query, which may hold several statements separated
    // by ';': one answer each, until the first error.
    Answer answerQuery(const std::string& text);
    Answer answer(const std::string& statement);

private:
    Answer answerScript();

    int lingering_ = 0; // looks left in which the killed session still shows
};

} // namespace qx::test
