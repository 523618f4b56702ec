/*
 * Plays a MariaDB server, alone or as cluster nodes, in simulated time for an installer's SQL.
 * connect gives a session its greeting; receive splits a query into pending statements; drive runs
 * them through execute, or scriptStep for the install script, and queues the answers in the
 * session's out buffer. A statement that must wait stays pending, and settle runs it again as now
 * moves on. Table contents are shared by the nodes, while sessions, table locks and the named lock
 * belong to one node. Broken rules and SQL it does not know go to the harm_ callback.
 */
#include "SimServer.h"

#include "NodeIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qx::sim {
namespace {

using namespace test;

// The status flag of the MySQL protocol that tells a client another result follows in the same
// exchange.
constexpr std::uint16_t kMoreResults = 0x0008;
constexpr std::uint8_t kComQuery = 0x03;
constexpr std::uint8_t kComQuit = 0x01;
constexpr std::uint64_t kMaxAllowedPacket = 16 << 20;
constexpr std::string_view kRegistry = "qx_subsystem";
constexpr std::string_view kMarker = "qx_install_unfinished";
// MariaDB 10 servers put 5.5.5- before their real version in the greeting, so a client has to look
// past it.
constexpr std::string_view kVersion = "5.5.5-10.11.6-MariaDB";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The whole number after the last occurrence of key in text.
std::uint64_t numberAfter(std::string_view text, std::string_view key) {
    // The last occurrence counts, so a caller whose key also appears later in the statement must
    // cut the text first. A missing key throws, while a key with no digits after it gives 0.
    const auto at = text.rfind(key);
    if (at == std::string_view::npos) {
        throw std::runtime_error("no number after '" + std::string(key) + "'");
    }
    return std::strtoull(std::string(text.substr(at + key.size())).c_str(), nullptr, 10);
}

Bytes error(int code, const std::string& message) {
    return errorPayload(static_cast<std::uint16_t>(code), message, "HY000");
}

// A result set of one row (or none), every column a text or NULL.
std::vector<Bytes> rows(const std::vector<std::vector<std::optional<std::string>>>& values,
                        std::size_t columns) {
    // The order is fixed by the protocol: column count, column definitions, EOF, rows, EOF. The
    // count goes out as a single byte, which holds for fewer than 251 columns. Each row must have
    // as many values as columns, as nothing here checks it.
    std::vector<Bytes> out{{static_cast<std::uint8_t>(columns)}};
    for (std::size_t column = 0; column < columns; ++column) {
        out.push_back(columnPayload("c" + std::to_string(column)));
    }
    out.push_back(eofPayload());
    for (const auto& row : values) {
        Bytes payload;
        for (const auto& value : row) {
            // 0xFB in place of a length marks NULL in a text row, which keeps it apart from an
            // empty string.
            const Bytes field = value ? lenencString(*value) : Bytes{0xFB};
            payload.insert(payload.end(), field.begin(), field.end());
        }
        out.push_back(payload);
    }
    out.push_back(eofPayload());
    return out;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \r\n\t");
    if (first == std::string::npos) {
        return {};
    }
    text.erase(0, first);
    text.erase(text.find_last_not_of(" \r\n\t") + 1);
    return text;
}

// A script statement without the comment lines before it.
std::string withoutComments(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = trimmed(text.substr(start, end - start));
        // Blank lines go as well as comment lines. Lines that stay keep their line ends, so a
        // statement of several lines reads as it was written.
        if (!line.empty() && !startsWith(line, "--")) {
            out += text.substr(start, end - start);
        }
        start = end;
    }
    return trimmed(out);
}

// The table a script statement works on.
std::string tableOf(const std::string& statement) {
    // Gives an empty name for a statement with none of these openings, such as UNLOCK TABLES, and
    // scriptStep then skips the lock check. "LOCK TABLES `roles` WRITE" gives roles: the name ends
    // at the space and the backquotes are removed.
    std::string name;
    for (const char* key :
         {"DROP TABLE IF EXISTS ", "CREATE TABLE ", "LOCK TABLES ", "INSERT INTO "}) {
        if (startsWith(statement, key)) {
            const std::size_t from = std::string_view(key).size();
            const std::size_t to = statement.find_first_of(" (;\r\n", from);
            name = statement.substr(from, to - from);
        }
    }
    name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
    return name;
}

// Which of the two ways to read a node's identity the SQL text uses.
std::string identityExpression(std::string_view sql) {
    return std::string(contains(sql, install::kNodeIdentity) ? install::kNodeIdentity
                                                             : install::kNodeNameOnly);
}

} // namespace

// The full identity is name, start second and member id, as in node1:3306/5000/m2. A restart
// changes the start second and, in a cluster, the member id, so a row written before the restart
// no longer matches the node. On a single server the member part is empty and the text ends in a
// slash.
std::string SimServer::identityIn(const Node& node, const std::string& sql) {
    if (contains(sql, install::kNodeIdentity)) {
        return node.name + "/" + std::to_string(node.startedSecond) + "/" + node.member;
    }
    if (!contains(sql, install::kNodeNameOnly)) {
        harm_({"unknown-statement", "no node identity in: " + sql.substr(0, 200)});
    }
    return node.name;
}

SimServer::Step SimServer::blocked() {
    Step step;
    step.blocked = true;
    return step;
}

// Joins the lines with CRLF because statements() splits a script at a semicolon followed by CRLF.
// The split script is kept as the measure of a complete one.
SimServer::SimServer(bool isCluster, int nodeCount, Random& random,
                     const std::vector<std::string>& script, std::function<void(Harm)> harm)
    : cluster(isCluster), random_(random), harm_(std::move(harm)) {
    std::string text;
    for (const auto& line : script) {
        text += line + "\r\n";
    }
    script_ = statements(trimmed(text));
    for (int index = 0; index < nodeCount; ++index) {
        Node node;
        node.name = "node" + std::to_string(index) + ":3306";
        // The nodes started a day before the schedule, one second apart, so their identities
        // differ in the start second too.
        node.startedSecond = node.clock(0) / 1000 - 86400 + index;
        node.member = cluster ? "m" + std::to_string(++members_) : "";
        nodes.push_back(node);
    }
}

// Splits a query text into single statements. A text that opens with "-- " is taken for the
// install script and is split only where a semicolon ends a line, so one inside a line stays part
// of its statement. Empty pieces are dropped: "a;;b" gives a and b.
std::vector<std::string> SimServer::statements(const std::string& text) {
    std::vector<std::string> out;
    const bool script = startsWith(text, "-- ");
    std::size_t start = 0;
    while (start < text.size()) {
        // The script's statements end at a line end; the install check's own
        // texts hold no ';' inside a statement.
        std::size_t end = text.find(script ? ";\r\n" : ";", start);
        end = end == std::string::npos ? text.size() : end;
        std::string statement = script ? withoutComments(text.substr(start, end - start))
                                       : trimmed(text.substr(start, end - start));
        // The last statement of a trimmed script has no CRLF after its semicolon, so the split
        // above leaves the semicolon on it.
        if (statement.ends_with(';')) {
            statement.pop_back();
        }
        if (!statement.empty()) {
            out.push_back(statement);
        }
        // Steps over the semicolon only; the CRLF left at the front of the next piece is trimmed
        // away there.
        start = end + 1;
    }
    return out;
}

// Returns null while the node is down. The id counts per node and starts again after a crash,
// while serial counts over the whole simulation, so serial is the one to use for telling sessions
// apart.
std::shared_ptr<Session> SimServer::connect(int nodeIndex, int installer) {
    Node& node = nodes[static_cast<std::size_t>(nodeIndex)];
    if (!node.up) {
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->id = node.nextId++;
    session->serial = ++sessions_;
    session->node = nodeIndex;
    session->installer = installer;
    session->idleSince = now;
    session->autocommit = !autocommitOff;
    node.sessions[session->id] = session;
    Bytes greeting = greetingPayload();
    // The version text follows the protocol version, then a NUL and the
    // connection id: its low 32 bits, as servers send it.
    const auto versionEnd = std::find(greeting.begin() + 1, greeting.end(), 0);
    greeting.erase(greeting.begin() + 1, versionEnd);
    greeting.insert(greeting.begin() + 1, kVersion.begin(), kVersion.end());
    // Byte 0 is the protocol version, the 21 characters of kVersion fill bytes 1 to 21 and the NUL
    // is byte 22, so the id starts at byte 23. It is written low byte first: id 2^32 + 5 goes out
    // as 5, while session->id keeps the full number.
    const std::size_t idAt = 1 + kVersion.size() + 1;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        greeting[idAt + byte] = static_cast<std::uint8_t>(session->id >> (8 * byte));
    }
    const Bytes packet = frame(0, greeting);
    session->out.insert(session->out.end(), packet.begin(), packet.end());
    return session;
}

// Takes one client packet. The first one on a session counts as the login and is accepted whatever
// it holds; later ones are a quit or a query, and another command is reported and gets no answer.
// malformedAnswer spoils the answer to the last statement of this query, after the server has
// applied it.
void SimServer::receive(Session& session, const Bytes& payload, bool malformedAnswer) {
    if (!session.alive) {
        return;
    }
    if (!session.loggedIn) {
        session.loggedIn = true;
        // Sequence 2, because the greeting was 0 and the client's login was 1.
        const Bytes packet = frame(2, okPayload());
        session.out.insert(session.out.end(), packet.begin(), packet.end());
        return;
    }
    if (payload.empty() || payload[0] == kComQuit) {
        session.clientGone = true;
        // A busy session outlives its client: drive finishes the statements under way and ends the
        // session afterwards, so a lock can stay held for a while after the client has left.
        if (!session.busy) {
            endSession(session);
        }
        return;
    }
    if (payload[0] != kComQuery) {
        harm_({"unknown-command", "command byte " + std::to_string(payload[0])});
        return;
    }
    const std::string text(payload.begin() + 1, payload.end());
    const bool script = startsWith(trimmed(text), "-- ");
    // The query packet was number 0, so its answer starts at 1 and queue counts on from there
    // through the results.
    session.nextSequence = 1;
    session.busy = true;
    for (const auto& statement : statements(trimmed(text))) {
        session.pending.push_back({statement, script, false});
    }
    if (script) {
        // A script with statements lost or added would upset the step numbers that scriptStep
        // works out from the pending count.
        if (static_cast<int>(session.pending.size()) != scriptStatements()) {
            harm_({"unknown-statement",
                   "a script of " + std::to_string(session.pending.size()) + " statements"});
        }
        session.inScript = true;
    }
    if (malformedAnswer && !session.pending.empty()) {
        session.pending.back().malformedAnswer = true;
    }
    drive(session);
}

void SimServer::queue(Session& session, const std::vector<Bytes>& payloads) {
    for (const Bytes& payload : payloads) {
        const Bytes packet = frame(session.nextSequence++, payload);
        session.out.insert(session.out.end(), packet.begin(), packet.end());
    }
}

// Runs pending statements until one blocks or none are left. A blocked statement stays at the
// front with its waitUntil and doneAt, and settle calls this again later. These two times are
// cleared once a statement finishes, so the next one starts its own wait.
void SimServer::drive(Session& session) {
    while (session.alive && !session.pending.empty()) {
        Session::Statement& statement = session.pending.front();
        Step step = execute(session, statement);
        if (step.blocked) {
            return;
        }
        session.waitUntil = -1;
        session.doneAt = -1;
        const bool malformed = statement.malformedAnswer;
        session.pending.pop_front();
        // An error ends the whole query: the statements after it are not run and the client gets
        // no answers for them.
        if (step.error) {
            session.pending.clear();
        } else if (!session.pending.empty() && !step.payloads.empty()) {
            // OK and EOF both carry the status at offset 3.
            step.payloads.back()[3] |= kMoreResults;
        }
        if (malformed) {
            // A packet out of sequence: the client must refuse the exchange.
            const Bytes packet =
                frame(static_cast<std::uint8_t>(session.nextSequence + 7), okPayload());
            session.out.insert(session.out.end(), packet.begin(), packet.end());
            session.pending.clear();
        } else {
            queue(session, step.payloads);
        }
    }
    // The query is over: the idle time seen by other sessions counts from here, and a client that
    // left meanwhile takes its session with it.
    if (session.alive && session.busy) {
        session.busy = false;
        session.inScript = false;
        session.idleSince = now;
        if (session.clientGone) {
            endSession(session);
        }
    }
}

// The first call fixes the deadline and later calls compare against it, so retries do not extend
// the wait. A timeout of 2 seconds begun at 500 ms is over at 2500 ms. With 0 seconds the first
// call already returns onTimeout.
SimServer::Step SimServer::waitOr(Session& session, int seconds, Step onTimeout) {
    if (session.waitUntil < 0) {
        session.waitUntil = now + static_cast<Millis>(seconds) * 1000;
    }
    if (now >= session.waitUntil) {
        return onTimeout;
    }
    return blocked();
}

// A table lock held by another session stops reads and writes alike. A backup lock, or a metadata
// lock left by a read without autocommit, stops writes only. A session is not blocked by its own
// locks.
bool SimServer::tableBlocked(const Session& session, const std::string& table, bool write) const {
    for (const auto& [id, other] : nodes[static_cast<std::size_t>(session.node)].sessions) {
        if (other.get() == &session || !other->alive) {
            continue;
        }
        if (other->writeLocks.contains(table) || (write && other->backupLock) ||
            (write && other->readMetadataLocks.contains(table))) {
            return true;
        }
    }
    // Table locks and backup locks hold on their own node only.
    return false;
}

// Must be called after the change has been made, since complete() is asked about the state that
// results. The count goes by serial because connection ids repeat after a restart.
void SimServer::applied(const Session& session, const std::string& what) {
    ++changes[session.serial];
    if (reportedComplete && !complete()) {
        harm_({"reported-install-changed", what + " changed an install a run reported complete"});
    }
}

// Runs one statement of the install script in three stages, returning blocked between them: wait
// for other sessions' locks, spend a drawn running time, then apply the effect. drive calls it
// again for the same statement until the last stage is reached, so nothing in the tables may
// change before that.
SimServer::Step SimServer::scriptStep(Session& session, const std::string& statement) {
    const std::string table = tableOf(statement);
    // UNLOCK TABLES yields no table name, so it does not wait for a lock.
    const bool write = !startsWith(statement, "UNLOCK");
    if (!table.empty() && tableBlocked(session, table, write)) {
        // A lock taken before the statement finished: it waits, and runs its
        // whole time again once the lock has gone.
        session.doneAt = -1;
        return waitOr(session, session.lockWaitSeconds,
                      {.payloads = {error(1205, "Lock wait timeout exceeded; try restarting "
                                                "transaction")},
                       .error = true});
    }
    // The lock it waited for has gone: that wait is over.
    session.waitUntil = -1;
    // Drawn once for each start of the statement; a retry finds doneAt set and keeps it. Drawing
    // again on a retry would also shift the random choices that follow.
    if (session.doneAt < 0) {
        session.doneAt = now + random_.between(5, 150);
    }
    if (now < session.doneAt) {
        return blocked();
    }
    // The statement is popped only after it finishes, so a full pending list means that the first
    // one is still at the front.
    if (session.pending.size() == static_cast<std::size_t>(scriptStatements())) {
        // The first statement of a script: the install starts over.
        for (const Node& node : nodes) {
            for (const auto& [id, other] : node.sessions) {
                if (other.get() != &session && other->alive && other->inScript) {
                    harm_({"two-scripts", "two installers' scripts run at once (connections " +
                                              std::to_string(other->id) + " and " +
                                              std::to_string(session.id) + ")"});
                }
            }
        }
    }
    if (!tables.marker) {
        harm_({"script-unmarked", "a script statement ran while the install was not marked "
                                  "unfinished: " +
                                      statement.substr(0, 40)});
    }
    // Numbers the statements from 1. With a script of 20, the first runs with 20 pending and gives
    // 1, the last runs with 1 pending and gives 20.
    const int number = scriptStatements() - static_cast<int>(session.pending.size()) + 1;
    // The first statement of a repeated script sets this back to 1, so an install that was
    // finished counts as unfinished until the last statement has run again.
    tables.applied = number;
    // Of the tables the script makes, only the registry has a flag of its own. The others are
    // taken to exist once applied reaches the script's last statement.
    if (startsWith(statement, "DROP TABLE IF EXISTS ") && table == kRegistry) {
        tables.registry = false;
    } else if (startsWith(statement, "CREATE TABLE ") && table == kRegistry) {
        tables.registry = true;
    } else if (startsWith(statement, "LOCK TABLES ")) {
        session.writeLocks.insert(table);
    } else if (startsWith(statement, "UNLOCK TABLES")) {
        session.writeLocks.clear();
    }
    applied(session, "the script");
    return {.payloads = {okPayload()}};
}

// Looks on one node only, since two nodes can give out the same connection id. The pointer is
// valid while the session stays in the node's map.
Session* SimServer::find(int nodeIndex, std::uint64_t id) {
    auto& sessions = nodes[static_cast<std::size_t>(nodeIndex)].sessions;
    const auto it = sessions.find(id);
    return it == sessions.end() || !it->second->alive ? nullptr : it->second.get();
}

// Matches the SQL by its opening or its exact text, and the first match decides, so a longer
// opening must stand before a shorter one that it contains. A blocked statement comes through here
// again from the top, so a branch must not change tables or locks before its last return of
// blocked. The progress of a wait is kept in the session's waitUntil and doneAt.
SimServer::Step SimServer::execute(Session& session, Session::Statement& statement) {
    const std::string& sql = statement.text;
    Node& node = nodeOf(session);
    const Step timedOut{
        .payloads = {error(1205, "Lock wait timeout exceeded; try restarting transaction")},
        .error = true};
    const auto ok = [] { return Step{.payloads = {okPayload()}}; };
    const auto one = [](std::vector<std::optional<std::string>> row) {
        const std::size_t columns = row.size();
        return Step{.payloads = rows({std::move(row)}, columns)};
    };
    // Stands for a count over this node's process list: a session of another node with the same id
    // is not seen.
    const auto count = [&](std::uint64_t id) { return find(session.node, id) ? "1" : "0"; };
    // A read under autocommit off keeps the table's metadata lock until the
    // transaction ends; setting autocommit on commits it.
    const auto read = [&](std::string_view table) {
        if (!session.autocommit) {
            session.readMetadataLocks.insert(std::string(table));
        }
    };
    // Stands before the branches because the setting can be one part of a longer SET SESSION,
    // whose own branch answers OK without looking at it.
    if (startsWith(sql, "SET SESSION ") && contains(sql, "autocommit = 1")) {
        session.autocommit = true;
        session.readMetadataLocks.clear();
    }

    // Script statements leave here, so the same text further down, such as dropping the registry,
    // is one sent outside a script.
    if (statement.scriptStep) {
        return scriptStep(session, sql);
    }
    if (startsWith(sql, "SET SESSION lock_wait_timeout = ")) {
        session.lockWaitSeconds = static_cast<int>(numberAfter(sql, "= "));
        return ok();
    }
    if (startsWith(sql, "SET SESSION sql_select_limit = ")) {
        return ok(); // answers not cut: the simulated server never cuts them
    }
    if (sql == "SET SESSION autocommit = 1" || sql == "SET NAMES latin1") {
        return ok();
    }
    if (startsWith(sql, "SET SESSION sql_mode = ")) {
        if (contains(sql, "SESSION lock_wait_timeout = ")) {
            // The text is cut before the innodb setting, whose name also ends in
            // lock_wait_timeout. From "lock_wait_timeout = 5, SESSION innodb_lock_wait_timeout =
            // 9" numberAfter would otherwise take 9, the last match.
            session.lockWaitSeconds = static_cast<int>(
                numberAfter(sql.substr(0, sql.find(", SESSION innodb")), "lock_wait_timeout = "));
        }
        return ok();
    }
    if (sql == "select * from qx_subsystem") {
        // The lock is checked before the table's existence, so a reader waits for a script that
        // holds the table and then sees what the script left.
        if (tableBlocked(session, std::string(kRegistry), false)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        if (!tables.registry) {
            return {.payloads = {error(1146, "Table 'velmora.qx_subsystem' doesn't exist")},
                    .error = true};
        }
        read(kRegistry);
        return {.payloads = rows({}, 1)};
    }
    if (sql == "SELECT @@GLOBAL.read_only") {
        return one({"0"}); // the simulated servers are primaries
    }
    if (startsWith(sql, "SELECT 1 FROM qx_subsystem USE INDEX ()")) {
        // The six tables opened: each may be locked by a script, and until
        // a script's last table is made (the marker still there) one is missing.
        for (const char* table :
             {"qx_subsystem", "qx_right", "qx_rolessubsys", "qxlist", "qxroles", "roles"}) {
            if (tableBlocked(session, table, false)) {
                return waitOr(session, session.lockWaitSeconds, timedOut);
            }
        }
        if (!tables.registry) {
            return {.payloads = {error(1146, "Table 'velmora.qx_subsystem' doesn't exist")},
                    .error = true};
        }
        if (tables.applied < scriptStatements()) {
            return {.payloads = {error(1146, "Table 'velmora.roles' doesn't exist")},
                    .error = true};
        }
        return {.payloads = rows({}, 1)};
    }
    if (startsWith(sql, "SELECT table_name, table_type FROM information_schema.tables")) {
        // What the install's tables are: made in the script's order.
        std::vector<std::vector<std::optional<std::string>>> found;
        if (tables.marker) {
            found.push_back({"qx_install_unfinished", "BASE TABLE"});
        }
        if (tables.registry) {
            found.push_back({"qx_subsystem", "BASE TABLE"});
            // Halfway through a script the list shows the marker and perhaps the registry, but
            // none of the other five tables.
            if (tables.applied == scriptStatements()) {
                for (const char* table :
                     {"qx_right", "qx_rolessubsys", "qxlist", "qxroles", "roles"}) {
                    found.push_back({table, "BASE TABLE"});
                }
            }
        }
        return {.payloads = rows(std::move(found), 2)};
    }
    if (startsWith(sql, "SELECT table_comment FROM information_schema.tables")) {
        const bool withRegistry = contains(sql, "FROM qx_subsystem");
        if (withRegistry && tableBlocked(session, std::string(kRegistry), false)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        if (withRegistry && !tables.registry) {
            return {.payloads = {error(1146, "Table 'velmora.qx_subsystem' doesn't exist")},
                    .error = true};
        }
        if (withRegistry) {
            read(kRegistry);
        }
        // A missing marker is answered with error 1146, not with an empty result or NULL.
        if (!tables.marker) {
            return {
                .payloads = {error(1146, "Table 'velmora.qx_install_unfinished' doesn't exist")},
                .error = true};
        }
        return one({tables.marker});
    }
    // Both openings share one row layout. Without GET_LOCK the first column is the constant 1, so
    // a session that does not use the named lock gets the same connection details.
    if (startsWith(sql, "SELECT GET_LOCK(") || startsWith(sql, "SELECT 1, CONNECTION_ID()")) {
        const bool named = startsWith(sql, "SELECT GET_LOCK(");
        if (named && node.namedLocksRefused) {
            return {.payloads = {error(1235, "This version of MariaDB doesn't yet support "
                                             "'GET_LOCK in cluster (WSREP_ON=ON)'")},
                    .error = true};
        }
        std::string granted = "1";
        if (named) {
            // The holder may ask again and gets the lock at once. No count of repeated grants is
            // kept, so one release frees it.
            const bool free = !node.namedLockHolder || *node.namedLockHolder == session.id;
            if (!free) {
                const int seconds = std::atoi(sql.c_str() + sql.find("54)), ") + 6);
                // The empty Step given for the timeout is not blocked, which is how the end of the
                // wait is told from the wait itself. A timeout is then a normal row with 0, not an
                // error.
                const Step waited = waitOr(session, seconds, {});
                if (waited.blocked) {
                    return waited;
                }
                granted = "0";
            } else {
                node.namedLockHolder = session.id;
            }
        }
        std::vector<std::optional<std::string>> row{granted};
        if (contains(sql, "CONNECTION_ID()")) {
            row.insert(row.end(), {std::to_string(session.id), std::to_string(kMaxAllowedPacket),
                                   "latin1", "latin1", "latin1", identityIn(node, sql)});
        }
        if (sql.ends_with("@@wsrep_on")) {
            row.emplace_back(cluster ? "1" : "0");
        }
        return one(row);
    }
    if (startsWith(sql, "SELECT IS_USED_LOCK(")) {
        if (!node.namedLockHolder) {
            return one({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        }
        // endSession frees the named lock together with its holder, so a holder id kept in the
        // node still finds a live session here.
        const Session* holder = find(session.node, *node.namedLockHolder);
        const std::string command = holder->endsAt >= 0 ? "Killed"
                                    : holder->busy      ? "Query"
                                                        : "Sleep";
        // Whole seconds, rounded down: a session idle for 2999 ms shows 2.
        const Millis idle = holder->busy ? 0 : (now - holder->idleSince) / 1000;
        return one({std::to_string(holder->id), command, std::to_string(idle),
                    "'root'@'10.0.0." + std::to_string(holder->installer + 10) + "'"});
    }
    if (startsWith(sql, "SELECT COALESCE(IS_USED_LOCK(")) {
        const std::uint64_t id = numberAfter(sql, "WHERE id = ");
        // The number compared with IS_USED_LOCK is read from the text before ", 0)", so a later ")
        // = " in the statement cannot be taken for it.
        const std::uint64_t asked = numberAfter(sql.substr(0, sql.find(", 0)")), ") = ");
        const bool holds = node.namedLockHolder && *node.namedLockHolder == asked;
        return one(
            {holds ? "1" : "0", count(id), identityIn(node, sql), std::to_string(session.id)});
    }
    if (startsWith(sql,
                   "SELECT COUNT(*) > 0, (SELECT COUNT(*) FROM information_schema.processlist")) {
        const std::uint64_t id = numberAfter(sql, "connection_id = ");
        const std::string identity = identityIn(node, sql);
        // Both the number and the node identity must match. The number alone could belong to a
        // session of another node, or to one opened after a restart.
        const bool row =
            tables.lockRow && tables.lockRow->connection == id && tables.lockRow->node == identity;
        return one({row ? "1" : "0", count(id), identity, std::to_string(session.id)});
    }
    if (startsWith(sql, "SELECT COUNT(*) FROM information_schema.processlist WHERE id = ")) {
        return one({count(numberAfter(sql, "WHERE id = "))});
    }
    // Marks the target to end later instead of ending it here. Until settle reaches endsAt the
    // session is alive and keeps its locks, so a killer that goes straight for the lock may still
    // have to wait.
    if (startsWith(sql, "KILL ")) {
        const std::uint64_t id = numberAfter(sql, "KILL ");
        Session* target = find(session.node, id);
        if (!target) {
            return {.payloads = {error(1094, "Unknown thread id: " + std::to_string(id))},
                    .error = true};
        }
        // An installer's session may be killed by another session only once its client has left,
        // its path is silent or its connection is cut. Ending a live one, or a session of the
        // site, is reported.
        const bool healthy = !target->clientGone && !target->silent && !target->cut;
        if (target->installer < 0 || (healthy && target != &session)) {
            harm_({"stranger-killed",
                   "KILL " + std::to_string(id) + " on " + node.name + " ended " +
                       (target->installer < 0 ? "a session of the site"
                                              : "installer " + std::to_string(target->installer) +
                                                    "'s live session")});
        }
        // A second KILL leaves the first end time as it is, so repeating it neither delays nor
        // hastens the end.
        if (target->endsAt < 0) {
            // A killed statement rolls back before the session goes; an
            // idle session has nothing to undo and goes at once.
            const bool running = target->busy || !target->pending.empty() || target->inScript;
            target->endsAt = now + (running ? random_.between(0, 1500) : random_.between(0, 5));
            target->pending.clear();
            target->inScript = false;
            target->cut = true;
        }
        return ok();
    }
    if (sql == "SELECT UNIX_TIMESTAMP()") {
        return one({std::to_string(node.clock(now) / 1000)});
    }
    if (startsWith(sql, "DO SLEEP(")) {
        const double seconds = std::strtod(sql.c_str() + 9, nullptr);
        // The end is fixed on the first call and met by retries: DO SLEEP(0.25) at 1000 ms
        // finishes at 1250 ms.
        if (session.doneAt < 0) {
            session.doneAt = now + static_cast<Millis>(seconds * 1000);
        }
        return now >= session.doneAt ? ok() : blocked();
    }
    if (startsWith(sql, "CREATE TABLE qx_install_unfinished")) {
        if (tableBlocked(session, std::string(kMarker), true)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        // A second creation fails with 1050 and leaves the first marker's comment in place.
        if (tables.marker) {
            return {.payloads = {error(1050, "Table 'qx_install_unfinished' already exists")},
                    .error = true};
        }
        const auto quote = sql.find("COMMENT='");
        // Takes the comment's text between the quotes and relies on the closing quote being the
        // last character. COMMENT='ab' is 12 characters long, so 12 - 10 leaves the 2 of ab.
        tables.marker = sql.substr(quote + 9, sql.size() - quote - 10);
        applied(session, "the marker's creation");
        return ok();
    }
    if (sql == "DROP TABLE IF EXISTS qx_install_unfinished" ||
        sql == "DROP TABLE IF EXISTS qx_subsystem") {
        const bool marker = contains(sql, kMarker);
        if (tableBlocked(session, marker ? std::string(kMarker) : std::string(kRegistry), true)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        // Sessions of all nodes count. The drop is still carried out after a report, provided that
        // harm_ returns.
        if (scriptsRunning() > 0) {
            harm_({marker ? "marker-dropped-under-script" : "registry-dropped-under-script",
                   sql + " while a script runs"});
        }
        if (!marker && !tables.marker) {
            harm_({"unmarked-registry-dropped", "the clean-up dropped a registry not marked "
                                                "unfinished"});
        }
        if (marker) {
            tables.marker.reset();
        } else {
            tables.registry = false;
        }
        applied(session, sql);
        return ok();
    }
    if (sql == "UNLOCK TABLES") {
        session.writeLocks.clear();
        return ok();
    }
    // The lock table is not part of the install, so its creation does not go through applied and
    // does not count as a change.
    if (startsWith(sql, "CREATE TABLE IF NOT EXISTS qx_install_lock")) {
        if (tableBlocked(session, "qx_install_lock", true)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        tables.lockTable = true;
        return ok();
    }
    if (startsWith(sql, "SELECT l.node, l.connection_id, l.account, UNIX_TIMESTAMP() - "
                        "s.first_seen FROM qx_install_lock l LEFT JOIN qx_install_lock_seen s ")) {
        if (!tables.lockRow) {
            return {.payloads = rows({}, 4)};
        }
        const LockRow& row = *tables.lockRow;
        // Sightings are kept by the identity of the node that saw the row, so each node measures
        // the row's age by its own clock.
        const auto seen = tables.sightings.find(identityIn(node, sql));
        std::optional<std::string> age;
        // The age is NULL unless this node's sighting is of this very holder. With a first
        // sighting at second 100 and the clock at 130, the age is 30.
        if (seen != tables.sightings.end() &&
            seen->second.first == row.node + " " + std::to_string(row.connection)) {
            age = std::to_string(node.clock(now) / 1000 - seen->second.second);
        }
        return one({row.node, std::to_string(row.connection), "root@%", age});
    }
    // Must stand before the branch for qx_install_lock, whose shorter opening would match this
    // statement as well.
    if (startsWith(sql, "INSERT INTO qx_install_lock_seen ")) {
        if (tableBlocked(session, "qx_install_lock_seen", true)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        const std::string_view moved = "ON DUPLICATE KEY UPDATE first_seen = IF(holder = "
                                       "VALUES(holder) AND first_seen <= VALUES(first_seen), "
                                       "LEAST(first_seen + ";
        // The effect below is written by hand for this one form of the update, so a statement with
        // another expression would get a result it did not ask for. It is reported instead of
        // passing unnoticed.
        if (!contains(sql, moved) || !contains(sql, ", VALUES(first_seen)), VALUES(first_seen)), "
                                                    "holder = VALUES(holder)")) {
            harm_({"unknown-statement", "a sighting of another shape: " + sql});
        }
        if (tables.lockRow) {
            const std::string holder =
                tables.lockRow->node + " " + std::to_string(tables.lockRow->connection);
            auto& seen = tables.sightings[identityIn(node, sql)];
            const std::int64_t second = node.clock(now) / 1000;
            // A new holder, or a first sighting that lies ahead of the node's clock, starts the
            // count again at the present second.
            if (seen.first != holder || seen.second > second) {
                seen = {holder, second};
            } else {
                // Moved on by the clock's step the sender saw, never past now.
                const auto step = static_cast<std::int64_t>(numberAfter(sql, moved));
                // From 100 with the clock at 130, a step of 20 gives 120 and a step of 50 gives
                // 130. A negative step works too: strtoull wraps it and the cast to a signed
                // number turns it back.
                seen.second = std::min(seen.second + step, second);
            }
        }
        return ok();
    }
    if (startsWith(sql, "INSERT INTO qx_install_lock") ||
        startsWith(sql, "DELETE l FROM "
                        "qx_install_lock") ||
        startsWith(sql, "DELETE FROM qx_install_lock WHERE ")) {
        if (!tables.lockTable) {
            return {.payloads = {error(1146, "Table 'velmora.qx_install_lock' doesn't exist")},
                    .error = true};
        }
        if (tableBlocked(session, "qx_install_lock", true)) {
            return waitOr(session, session.lockWaitSeconds, timedOut);
        }
        if (startsWith(sql, "INSERT")) {
            // The table holds one row at most, shared by all nodes, so this refusal keeps out a
            // second holder in the whole cluster where table locks reach only their own node.
            if (tables.lockRow) {
                return {.payloads = {error(1062, "Duplicate entry 'velmora' for key 'PRIMARY'")},
                        .error = true};
            }
            tables.lockRow =
                LockRow{identityIn(node, sql), session.id, node.clock(now), session.serial};
            return ok();
        }
        if (tables.lockRow) {
            const LockRow& row = *tables.lockRow;
            bool remove = false;
            if (startsWith(sql, "DELETE l")) {
                // Either of the code's two stale-row statements, as the server
                // reads it: every row of this node, or one of this node whose
                // session is gone or has this session's number.
                // The lease as this node's clock measures it, from this
                // node's first sighting of this row.
                const auto seen = tables.sightings.find(identityIn(node, sql));
                // Noted even when the row stays. numberAfter throws if the statement names no
                // lease, so a stale-row delete without one cannot pass.
                longestLease = std::max(
                    longestLease, static_cast<std::int64_t>(numberAfter(sql, "s.first_seen > ")));
                // The node's clock, capped by what the sender vouches for.
                const std::string_view capped = "s.holder = CONCAT(l.node, ' ', l.connection_id) "
                                                "AND LEAST(UNIX_TIMESTAMP(), ";
                // First seen at second 100 with a lease of 60 and the clock at 170: a cap of 150
                // gives 50 and the row stays, a cap of 165 gives 65 and the lease is over. Without
                // a sighting of this holder by this node the lease cannot be over.
                const bool leaseOver =
                    contains(sql, capped) && seen != tables.sightings.end() &&
                    seen->second.first == row.node + " " + std::to_string(row.connection) &&
                    std::min(node.clock(now) / 1000,
                             static_cast<std::int64_t>(numberAfter(sql, capped))) -
                            seen->second.second >
                        static_cast<std::int64_t>(numberAfter(sql, "s.first_seen > "));
                const std::string identity = identityIn(node, sql);
                const bool ofThisNode = row.node == identity;
                const bool bySession = contains(sql, "AND (l.connection_id = CONNECTION_ID() OR "
                                                     "NOT EXISTS (SELECT 1 FROM information_"
                                                     "schema.processlist");
                const auto gonePart = sql.find(" OR (l.node LIKE '%/%/%'");
                // Cuts off the condition for nodes that have gone and puts back the closing
                // bracket, so the test for the whole-node form can look at the end of the text.
                const std::string core =
                    gonePart == std::string::npos ? sql : sql.substr(0, gonePart) + ")";
                const bool wholeNode =
                    core.ends_with(" OR l.node = " + identityExpression(sql) + ")");
                if (!bySession && !wholeNode) {
                    harm_({"unknown-statement", "a stale-row delete of another shape: " + sql});
                }
                // A member id no node of the cluster has now: that node
                // left, or started again.
                const bool nodeGone =
                    contains(sql, "SUBSTRING_INDEX(l.node, '/', -1) NOT IN (SELECT node_uuid FROM "
                                  "mysql.wsrep_cluster_members)") &&
                    lockRowOfNodeGone();
                // Any one reason is enough. In the form that goes by session, a row of this node
                // stays while another live session of the node has its connection number.
                remove = leaseOver || nodeGone ||
                         (ofThisNode && (wholeNode || row.connection == session.id ||
                                         !find(session.node, row.connection)));
            } else {
                // The plain delete takes the row only if number and node both match, so a session
                // cannot remove a row that another has put there since. The answer is OK whether
                // or not a row went.
                remove = row.connection == numberAfter(sql, "connection_id = ") &&
                         row.node == identityIn(node, sql) &&
                         contains(sql, "AND node = " + identityExpression(sql));
            }
            if (remove) {
                tables.lockRow.reset();
            }
        }
        return ok();
    }
    if (startsWith(sql, "DO RELEASE_LOCK(")) {
        // A release by a session that does not hold the lock changes nothing and still gets OK.
        if (node.namedLockHolder == session.id) {
            node.namedLockHolder.reset();
        }
        return ok();
    }
    // Reported as well as refused: the error alone could pass for a fault the installer is meant
    // to handle.
    harm_({"unknown-statement", "the simulated server does not know: " + sql.substr(0, 200)});
    return {.payloads = {error(1064, "You have an error in your SQL syntax")}, .error = true};
}

// Tells whether the lock row's member id belongs to no node that is up. If node1 wrote m2 and
// restarted as m3, m2 is found nowhere and the row's node is gone; a node that is still down
// counts as gone too. A row with only a name, or from a single server with its empty member part,
// gives false.
bool SimServer::lockRowOfNodeGone() const {
    if (!tables.lockRow || !contains(tables.lockRow->node, "/")) {
        return false;
    }
    const std::string& node = tables.lockRow->node;
    const std::string member = node.substr(node.rfind('/') + 1);
    return !member.empty() && std::none_of(nodes.begin(), nodes.end(), [&](const Node& other) {
        return other.up && other.member == member;
    });
}

int SimServer::scriptsRunning() const {
    int running = 0;
    for (const Node& node : nodes) {
        for (const auto& [id, session] : node.sessions) {
            running += session->alive && session->inScript ? 1 : 0;
        }
    }
    return running;
}

// Frees what the session held, and a second call does nothing. Changes already made to the tables
// stay. The erase comes last because it may destroy the session if the map held the last pointer
// to it, and callers that loop over the map need a copy.
void SimServer::endSession(Session& session) {
    if (!session.alive) {
        return;
    }
    Node& node = nodeOf(session);
    session.alive = false;
    session.busy = false;
    session.inScript = false;
    session.pending.clear();
    session.writeLocks.clear();
    session.backupLock = false;
    if (node.namedLockHolder == session.id) {
        node.namedLockHolder.reset();
    }
    node.sessions.erase(session.id);
}

// Ends the node's sessions and takes it down until upAt, when settle brings it back. The tables
// are left alone, so a script cut off here leaves its half-made install behind. With newsLate the
// sessions are marked silent, otherwise cut.
void SimServer::crash(int nodeIndex, Millis downFor, bool newsLate) {
    Node& node = nodes[static_cast<std::size_t>(nodeIndex)];
    // A copy, because endSession erases from the node's own map; it also keeps the sessions alive
    // during the loop.
    const auto sessions = node.sessions;
    for (const auto& [id, session] : sessions) {
        (newsLate ? session->silent : session->cut) = true;
        endSession(*session);
    }
    node.up = false;
    node.upAt = now + downFor;
    node.nextId = node.firstId; // a restarted server counts its connections from the start
    // Rounded up to a whole second of the node's own clock: 5400 ms gives 6.
    node.startedSecond = (node.clock(node.upAt) + 999) / 1000;
    if (cluster) {
        // The counter is shared by the nodes and only goes up, so an id from before the crash does
        // not come back.
        node.member = "m" + std::to_string(++members_);
    }
}

// Opens a session that belongs to no installer and holds a lock until releasesAt. It is not busy,
// so settle does not drive it and only ends it when its time comes. A node that is down takes no
// lock.
void SimServer::siteLock(int nodeIndex, const std::string& table, Millis holdFor) {
    Node& node = nodes[static_cast<std::size_t>(nodeIndex)];
    if (!node.up) {
        return;
    }
    auto session = std::make_shared<Session>();
    session->id = node.nextId++;
    session->serial = ++sessions_;
    session->node = nodeIndex;
    session->loggedIn = true;
    session->idleSince = now;
    session->releasesAt = now + holdFor;
    if (table.empty()) {
        session->backupLock = true; // FLUSH TABLES WITH READ LOCK, BACKUP STAGE
    } else {
        session->writeLocks.insert(table);
    }
    node.sessions[session->id] = session;
}

// Does everything that is due at now and returns the next time at which something is due, or
// nothing if no time is pending. A caller can move now to that time and call again.
std::optional<Millis> SimServer::settle() {
    bool moved = true;
    // Goes round until a pass changes nothing, because one session's end can free a lock that a
    // session already visited in this pass was waiting for.
    while (moved) {
        moved = false;
        for (Node& node : nodes) {
            if (!node.up && now >= node.upAt) {
                node.up = true;
                moved = true;
            }
            // Copied for each pass, as ending a session here or inside drive erases it from the
            // map.
            const auto sessions = node.sessions;
            for (const auto& [id, session] : sessions) {
                if ((session->endsAt >= 0 && now >= session->endsAt) ||
                    (session->releasesAt >= 0 && now >= session->releasesAt)) {
                    endSession(*session);
                    moved = true;
                    continue;
                }
                if (session->busy) {
                    const std::size_t before = session->pending.size();
                    drive(*session);
                    // A statement that finished or a query that ended counts as progress; one
                    // still blocked does not, or the loop would not stop.
                    moved = moved || session->pending.size() != before || !session->busy;
                }
            }
        }
    }
    std::optional<Millis> next;
    const auto consider = [&](Millis time) {
        if (time >= 0 && (!next || time < *next)) {
            // Times of -1 are unset and skipped. A time already past is returned as now, so the
            // clock is not sent back.
            next = std::max(time, now);
        }
    };
    for (const Node& node : nodes) {
        if (!node.up) {
            consider(node.upAt);
        }
        for (const auto& [id, session] : node.sessions) {
            consider(session->endsAt);
            consider(session->releasesAt);
            // Statement times matter only while a query runs. The end of a kill or of a site lock
            // is considered for idle sessions as well.
            if (session->busy) {
                consider(session->waitUntil);
                consider(session->doneAt);
            }
        }
    }
    return next;
}

// An earlier time leaves now where it is. After a long jump the events in between are handled as
// of the new time, not at their own moments.
void SimServer::advanceTo(Millis time) {
    now = std::max(now, time);
    settle();
}

// Covers all nodes, since an installer may have sessions on several. The pointers do not own the
// sessions and must not be kept past a call that can end one, such as settle or crash.
std::vector<Session*> SimServer::sessionsOf(int installer) {
    std::vector<Session*> out;
    for (Node& node : nodes) {
        for (const auto& [id, session] : node.sessions) {
            if (session->installer == installer && session->alive) {
                out.push_back(session.get());
            }
        }
    }
    return out;
}

} // namespace qx::sim
