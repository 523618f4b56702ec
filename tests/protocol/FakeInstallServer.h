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
        std::vector<Bytes> payloads; // packets, sequence ids are added
        bool dropConnection = false; // read the statement, then close without a word
    };

    // The facts.
    bool registry = false;
    std::optional<std::string> markerComment; // the marker table's comment, if it exists
    bool namedLockFree = true;
    bool namedLocksRefused = false; // as a Galera node of some versions refuses GET_LOCK
    bool clusterNode = false;       // @@wsrep_on
    bool knowsWsrep = true;         // a server built without cluster support does not
    bool lockRowTaken = false;
    std::uint64_t maxAllowedPacket = 16 << 20;
    int scriptFailsAtStatement = 0; // 1-based; 0: the script runs through
    int scriptError = 1050;

    // Steps in before the statement is answered; nothing: the usual answer.
    std::function<std::optional<Answer>(const std::string& statement)> intercept;

    // What the client sent: "connect" for every login, then each statement.
    std::vector<std::string> log;

    net::TransportFactory factory();

    // The first words of each logged statement, for compact expectations.
    std::vector<std::string> trail(std::size_t words = 2) const;

    static Answer ok(int count = 1);
    static Answer error(int code, const std::string& message);
    static Answer rows(const std::vector<std::vector<std::optional<std::string>>>& values,
                       std::size_t columns);
    static Answer drop() { return {.payloads = {}, .dropConnection = true}; }

    Answer answer(const std::string& statement);

private:
    Answer answerScript();
};

} // namespace qx::test
