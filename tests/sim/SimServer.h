#pragma once

#include "PacketBytes.h"
#include "SimRandom.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qx::sim {

using test::Bytes;
using Millis = std::int64_t; // simulated time, from the start of a schedule

// One session of a simulated server: a client's connection as the server
// keeps it, which may outlive the client.
struct Session {
    std::uint64_t id = 0;
    std::uint64_t serial = 0; // unique in a schedule: a restarted node gives ids again
    int node = 0;
    int installer = -1; // -1: a session of the site's own software
    bool alive = true;
    Millis endsAt = -1;          // killed: it rolls back and leaves the process list then
    bool clientGone = false;     // the server saw the socket close: it ends once idle
    bool silent = false;         // the path went silent: nothing reaches the client any more
    bool cut = false;            // the client's end of the connection broke
    bool dark = false;           // silent while the whole path is dark; it comes back
    bool darkClientGone = false; // the client closed its end meanwhile
    bool loggedIn = false;
    Millis idleSince = 0;
    int lockWaitSeconds = 86400; // the server's default lock_wait_timeout
    std::set<std::string> writeLocks;
    bool backupLock = false;
    bool autocommit = true;
    // Tables an open transaction has read (autocommit off): their metadata
    // locks stay until it ends, and hold off a DROP or CREATE of them.
    std::set<std::string> readMetadataLocks;
    Millis releasesAt = -1; // a site session's locks go then

    // The query being answered, statement by statement.
    struct Statement {
        std::string text;
        bool scriptStep = false;
        bool malformedAnswer = false; // its answer arrives broken
    };
    std::deque<Statement> pending;
    bool busy = false;
    bool inScript = false;
    std::uint8_t nextSequence = 1;
    Millis waitUntil = -1; // the statement at the front waits for a lock until then
    Millis doneAt = -1;    // the statement at the front finishes then
    Bytes out;             // framed answers not yet read by the client
};

struct LockRow {
    std::string node;
    std::uint64_t connection = 0;
    Millis taken = 0;              // NOW() of the node that wrote it
    std::uint64_t ownerSerial = 0; // the session that inserted it, for the checks alone
};

// What the servers keep on disk (on a cluster: replicated to every node).
struct Tables {
    bool registry = false;
    int applied = 0; // the last script's statements applied, in order
    std::optional<std::string> marker;
    bool lockTable = false;
    std::optional<LockRow> lockRow;
    // qx_install_lock_seen: by observer, the row it saw and since when (its
    // node's UNIX_TIMESTAMP()).
    std::map<std::string, std::pair<std::string, std::int64_t>> sightings;
};

struct Node {
    std::string name;               // @@hostname:@@port, the same on clones
    std::int64_t startedSecond = 0; // UNIX_TIMESTAMP() - Uptime: when this run of it started
    std::string member;             // a cluster node's member id in the group, new at each start
    // The node's wall clock (NOW(), UNIX_TIMESTAMP()): the schedule's time
    // plus how far it is ahead, and a step from stepAt on.
    Millis clockAhead = 0;
    Millis stepAt = -1;
    Millis stepBy = 0;
    Millis clock(Millis now) const {
        return 1700000000000LL + now + clockAhead + (stepAt >= 0 && now >= stepAt ? stepBy : 0);
    }
    bool up = true;
    Millis upAt = 0;
    std::uint64_t firstId = 1; // a restart counts connections from here again
    std::uint64_t nextId = 1;
    bool namedLocksRefused = false; // a Galera node of some versions
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::optional<std::uint64_t> namedLockHolder;
};

// The harm a statement or an event did, as the checks of a schedule see it.
struct Harm {
    std::string invariant;
    std::string detail;
};

// A MySQL server, or a two-node cluster, in simulated time: the statements
// the install check sends, answered as MariaDB answers them, with their
// effects on the tables, the named locks, the lock rows and the process
// list. A statement it does not know ends the schedule as a failure, so a
// change in the code's SQL is noticed here.
class SimServer {
public:
    SimServer(bool cluster, int nodes, Random& random, const std::vector<std::string>& script,
              std::function<void(Harm)> harm);

    Millis now = 0;
    Tables tables;
    bool autocommitOff = false; // every session starts so (a server option, init_connect)
    std::vector<Node> nodes;
    bool cluster;
    int scriptStatements() const { return static_cast<int>(script_.size()); }
    bool complete() const {
        return tables.registry && tables.applied == scriptStatements() && !tables.marker;
    }

    // A new connection's session and its greeting; nothing when the node is down.
    std::shared_ptr<Session> connect(int node, int installer);
    // The client's packet arrived (login, query, quit).
    void receive(Session& session, const Bytes& payload, bool malformedAnswer = false);
    // The statements of a query text, as the server splits them.
    static std::vector<std::string> statements(const std::string& text);

    void endSession(Session& session);
    // newsLate: its clients hear of it only when their waits run out.
    void crash(int node, Millis downFor, bool newsLate = false);
    // A session of the site's own software takes a lock for a while.
    void siteLock(int node, const std::string& table, Millis holdFor);

    // Runs every statement and event due by now; returns the next time
    // anything is due, or nothing.
    std::optional<Millis> settle();
    void advanceTo(Millis time);

    // The lock row names a cluster member id that no node up has now: its
    // node left the cluster or started again, so any node takes it over.
    bool lockRowOfNodeGone() const;
    // How the sessions of scripts stand: at most one may run.
    int scriptsRunning() const;
    // The session of that number on a node, alive, if any.
    Session* find(int node, std::uint64_t id);

    // The node's identity as the SQL text asks for it: the whole, or host
    // name and port alone.
    std::string identityIn(const Node& node, const std::string& sql);

    // Sessions an installer opened and that are still on their node.
    std::vector<Session*> sessionsOf(int installer);

    bool reportedComplete = false;        // some run returned after finding the install complete
    std::int64_t longestLease = 0;        // seconds, as the stale-row deletes named it
    std::map<std::uint64_t, int> changes; // changes to the tables, by session serial

private:
    struct Step {
        bool blocked = false;
        std::vector<Bytes> payloads;
        bool error = false;
    };
    static Step blocked();
    void drive(Session& session);
    Step execute(Session& session, Session::Statement& statement);
    Step scriptStep(Session& session, const std::string& statement);
    Step waitOr(Session& session, int seconds, Step onTimeout);
    bool tableBlocked(const Session& session, const std::string& table, bool write) const;
    Node& nodeOf(const Session& session) { return nodes[static_cast<std::size_t>(session.node)]; }
    void queue(Session& session, const std::vector<Bytes>& payloads);
    // Checks, after a change to the tables, that a reported install stands.
    void applied(const Session& session, const std::string& what);

    Random& random_;
    std::vector<std::string> script_;
    std::function<void(Harm)> harm_;
    std::uint64_t sessions_ = 0; // serials given
    int members_ = 0;            // member ids given
};

} // namespace qx::sim
