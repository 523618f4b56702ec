/*
 * Plays a MariaDB server in memory, so that an installer can be run against it without a network.
 * The factory hands out connections; each one cuts the written bytes into packets, accepts the
 * first as the login and passes later queries to the server object, whose answers are framed and
 * queued for reading. A query text is split into statements, and each is logged and then matched
 * by its wording. Locks, marker, registry and lock row live in the server object, so what one
 * connection leaves behind is seen by the next. Before each query the connection stores its own
 * number there, which the answers use as the sender's.
 */
#include "FakeInstallServer.h"

#include "NodeIdentity.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>

namespace qx::test {
namespace {

using net::TransportError;

// Status bits of the protocol's OK and EOF packets. kMoreResults tells the client to go on
// reading, so it must be clear on the last result of a query.
constexpr std::uint16_t kAutocommit = 0x0002;
constexpr std::uint16_t kMoreResults = 0x0008;
constexpr std::uint8_t kComQuery = 0x03;
// The script's text is not parsed: answerScript gives this many replies unless told to fail, so
// the number has to be kept in step with the script.
constexpr int kScriptStatements = 33;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One client connection: greets, accepts any login, then answers each query.
class FakeConnection final : public net::Transport {
public:
    // Takes the number after the server's current one and queues the greeting at once, because in
    // this protocol the server speaks first.
    explicit FakeConnection(FakeInstallServer& server)
        : server_(server), id_(++server.connectionId) {
        server_.log.emplace_back("connect");
        Bytes greeting = greetingPayload();
        // The version text follows the protocol version, then a NUL and the
        // connection id.
        const auto versionEnd = std::find(greeting.begin() + 1, greeting.end(), 0);
        // The erase stops before the NUL, so the terminator survives the exchange of the version
        // text. The new text may have another length, hence the offset below is computed from it:
        // a version of 4 characters puts the number at 1 + 4 + 1 = 6.
        greeting.erase(greeting.begin() + 1, versionEnd);
        greeting.insert(greeting.begin() + 1, server.serverVersion.begin(),
                        server.serverVersion.end());
        const std::size_t idAt = 1 + server.serverVersion.size() + 1;
        // The number is written low byte first: 258 becomes 02 01 00 00.
        for (int byte = 0; byte < 4; ++byte) {
            greeting[idAt + static_cast<std::size_t>(byte)] =
                static_cast<std::uint8_t>(id_ >> (8 * byte));
        }
        queue(0, {greeting});
    }

    // Collects bytes until a whole packet is there, so a packet may arrive in pieces and one write
    // may carry several. An incomplete rest stays in received_ for the next call.
    void writeAll(std::span<const std::uint8_t> data, net::Clock::time_point) override {
        if (closed_) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
        received_.insert(received_.end(), data.begin(), data.end());
        while (received_.size() >= 4) {
            // The header is a three-byte length, low byte first, and a sequence number that is
            // skipped unchecked. The bytes 05 01 00 mean 5 + 256 = 261 bytes of payload.
            const std::size_t length = received_[0] | (received_[1] << 8) | (received_[2] << 16);
            if (received_.size() < 4 + length) {
                return;
            }
            const Bytes payload(received_.begin() + 4, received_.begin() + 4 + length);
            received_.erase(received_.begin(), received_.begin() + 4 + length);
            take(payload);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point deadline) override {
        // Queued bytes are still delivered after a drop; the closing shows once they have been
        // read.
        if (outgoing_.empty() && closed_) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
        if (outgoing_.empty() && server_.silenceLasts) {
            // A silence the test lets last, so a stop can be seen ending it.
            std::this_thread::sleep_until(deadline);
            throw TransportError(TransportError::Kind::TimedOut, 0);
        }
        if (outgoing_.empty()) {
            // Silence: the wait runs to its deadline, which is recorded
            // rather than slept through.
            server_.silentWaits.push_back(
                std::chrono::duration<double>(deadline - net::Clock::now()).count());
            throw TransportError(TransportError::Kind::TimedOut, 0);
        }
        // Hands out what fits and keeps the rest, so a reader with a small buffer gets a packet
        // over several calls.
        const std::size_t count = std::min(buffer.size(), outgoing_.size());
        std::copy_n(outgoing_.begin(), count, buffer.begin());
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

private:
    // The first payload counts as the login whatever it holds. Its reply has sequence number 2,
    // after greeting 0 and login 1; a query starts again at 0, so its replies begin at 1.
    void take(const Bytes& payload) {
        if (!loggedIn_) {
            loggedIn_ = true;
            queue(2, {okPayload()});
            return;
        }
        if (payload.empty() || payload[0] != kComQuery) {
            return; // quit
        }
        const std::string statement(payload.begin() + 1, payload.end());
        ++server_.queries;
        // With several connections open, the last one created need not be the one asking. Setting
        // the number here makes CONNECTION_ID() and the lock owners refer to the sender.
        server_.connectionId = id_;
        const auto answer = server_.answerQuery(statement);
        // Nothing is queued for a dropped query, so the client's next read or write fails as
        // closed.
        if (answer.dropConnection) {
            closed_ = true;
            return;
        }
        queue(1, answer.payloads);
    }

    // The sequence number is a single byte and wraps from 255 to 0, as the protocol expects. An
    // empty list queues nothing, which the reader meets as silence.
    void queue(std::uint8_t sequenceId, const std::vector<Bytes>& payloads) {
        for (const Bytes& payload : payloads) {
            const Bytes packet = frame(sequenceId++, payload);
            outgoing_.insert(outgoing_.end(), packet.begin(), packet.end());
        }
    }

    // Not owned: the server object must outlive its connections.
    FakeInstallServer& server_;
    std::uint64_t id_;
    bool loggedIn_ = false;
    bool closed_ = false;
    Bytes received_;
    std::deque<std::uint8_t> outgoing_;
};

} // namespace

// Host, port and deadline are ignored. The lambda keeps a pointer to this object, so the server
// must stay in place for as long as the factory is used.
net::TransportFactory FakeInstallServer::factory() {
    return [this](const std::string&, std::uint16_t, net::Clock::time_point) {
        return std::make_unique<FakeConnection>(*this);
    };
}

// Shortens each log entry to its first words: trail(2) turns "SET NAMES latin1" into "SET NAMES".
// Line breaks and runs of blanks become one space, and an entry with fewer words is kept whole.
// The "connect" entries stay in, so new connections show in the order.
std::vector<std::string> FakeInstallServer::trail(std::size_t words) const {
    std::vector<std::string> out;
    for (const auto& statement : log) {
        std::istringstream in(statement);
        std::string word;
        std::string start;
        for (std::size_t i = 0; i < words && in >> word; ++i) {
            start += (i == 0 ? "" : " ") + word;
        }
        out.push_back(start);
    }
    return out;
}

// ok(3) marks the first two replies as having a successor and leaves the third as the last. A
// count of 0 gives no payloads, which answerQuery treats as silence.
FakeInstallServer::Answer FakeInstallServer::ok(int count) {
    Answer answer;
    for (int i = 1; i <= count; ++i) {
        answer.payloads.push_back(okPayload(i < count ? kAutocommit | kMoreResults : kAutocommit));
    }
    return answer;
}

FakeInstallServer::Answer FakeInstallServer::error(int code, const std::string& message) {
    return {.payloads = {errorPayload(static_cast<std::uint16_t>(code), message, "HY000")}};
}

// Builds a result set in protocol order: column count, column definitions, EOF, rows, EOF. The
// column count is passed separately because an empty result still has to describe its columns. It
// is sent as one byte, so it must stay below 251. A missing value becomes the single byte 0xFB,
// which marks NULL.
FakeInstallServer::Answer
FakeInstallServer::rows(const std::vector<std::vector<std::optional<std::string>>>& values,
                        std::size_t columns) {
    Answer answer;
    answer.payloads.push_back({static_cast<std::uint8_t>(columns)});
    for (std::size_t column = 0; column < columns; ++column) {
        answer.payloads.push_back(columnPayload("c" + std::to_string(column)));
    }
    answer.payloads.push_back(eofPayload());
    for (const auto& row : values) {
        Bytes payload;
        for (const auto& value : row) {
            const Bytes field = value ? lenencString(*value) : Bytes{0xFB};
            payload.insert(payload.end(), field.begin(), field.end());
        }
        answer.payloads.push_back(payload);
    }
    answer.payloads.push_back(eofPayload());
    return answer;
}

FakeInstallServer::Answer FakeInstallServer::answerScript() {
    Answer answer;
    for (int statement = 1; statement <= kScriptStatements; ++statement) {
        // The failure is checked before the registry appears: failing at 12 leaves no registry,
        // failing at 13 leaves one behind. The statements before the failing one have their OK
        // replies already in the answer.
        if (statement == scriptFailsAtStatement) {
            answer.payloads.push_back(
                errorPayload(static_cast<std::uint16_t>(scriptError), "refused", "HY000"));
            return answer;
        }
        // The registry's CREATE TABLE is the script's 12th statement.
        if (statement == 12) {
            registry = true;
        }
        answer.payloads.push_back(
            okPayload(statement < kScriptStatements ? kAutocommit | kMoreResults : kAutocommit));
    }
    return answer;
}

// Answers a whole query text, which may hold several statements, with one chain of results. The
// chain ends early at a drop, a silence or an error.
FakeInstallServer::Answer FakeInstallServer::answerQuery(const std::string& text) {
    std::vector<std::string> statements;
    if (startsWith(text, "-- MyDAC")) {
        statements.push_back(text); // the script is answered as a whole
    } else {
        std::size_t start = 0;
        // A text without a semicolon gives one statement. The comparison includes the end of the
        // text, so one that ends in a semicolon gives an empty statement after it.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(';', start), text.size());
            std::string statement = text.substr(start, end - start);
            statement.erase(0, statement.find_first_not_of("\r\n "));
            // For an empty statement the search returns npos, and npos + 1 wraps to 0, so the
            // erase is still valid.
            statement.erase(statement.find_last_not_of("\r\n ") + 1);
            statements.push_back(statement);
            start = end + 1;
        }
    }
    Answer whole;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // Logged before it is answered, so the trail also shows statements that were refused, met
        // with silence or cut off by a drop.
        log.push_back(statements[i]);
        Answer one = answer(statements[i]);
        // Returns the drop alone: results of earlier statements in the same text are discarded, as
        // the connection sends nothing for a dropped query.
        if (one.dropConnection) {
            return one;
        }
        // Earlier results are still sent, and the last of them announces a successor, so the
        // client waits for a result that does not come. Later statements are neither run nor
        // logged.
        if (one.payloads.empty()) {
            return whole; // silence from here on
        }
        // An error packet starts with 0xFF and has no status field, so the flag changes below must
        // skip it.
        const bool failed = !one.payloads.empty() && one.payloads.back()[0] == 0xFF;
        // For an OK packet the offset holds while affected rows and insert id take one byte each:
        // header, two counts, then the status. In an EOF packet the header and a two-byte warning
        // count come first.
        if (!failed && !one.payloads.empty()) {
            // OK and EOF packets both carry the status at offset 3.
            Bytes& last = one.payloads.back();
            if (i + 1 < statements.size()) {
                last[3] |= kMoreResults;
            }
            // The statement has already taken effect here, so the reply to the one that switches
            // autocommit on shows it as on.
            if (!autocommit) {
                last[3] &= static_cast<std::uint8_t>(~kAutocommit);
            }
        }
        whole.payloads.insert(whole.payloads.end(), one.payloads.begin(), one.payloads.end());
        // An error ends the chain as on a real server: the statements after it do not run and do
        // not reach the log.
        if (failed) {
            break;
        }
    }
    return whole;
}

// Matches one statement from top to bottom, and the first match wins, so a longer prefix has to
// stand before a shorter one it begins with. Statements that match nothing get a plain OK.
FakeInstallServer::Answer FakeInstallServer::answer(const std::string& statement) {
    // A test's own answer comes first and replaces the built-in one, so the state changes below do
    // not happen for that statement.
    if (intercept) {
        if (auto stepped = intercept(statement)) {
            return *stepped;
        }
    }
    if (statement == "select * from qx_subsystem") {
        return registry ? rows({}, 1) : error(1146, "Table 'velmora.qx_subsystem' doesn't exist");
    }
    if (statement == "SELECT @@GLOBAL.read_only") {
        return rows({{readOnly ? "1" : "0"}}, 1);
    }
    if (startsWith(statement, "SELECT 1 FROM qx_subsystem USE INDEX ()")) {
        // The install's tables: there with the registry, in this fake.
        return registry ? rows({}, 1) : error(1146, "Table 'velmora.qx_subsystem' doesn't exist");
    }
    // markerComment stands for the marker table itself: while it has no value, the table does not
    // exist.
    if (startsWith(statement, "SELECT table_comment")) {
        return markerComment ? rows({{markerComment}}, 1)
                             : error(1146, "Table 'velmora.qx_install_unfinished' doesn't exist");
    }
    if (startsWith(statement, "SELECT GET_LOCK(")) {
        if (namedLocksRefused) {
            return error(1235, "This version of MariaDB doesn't yet support 'GET_LOCK in cluster "
                               "(WSREP_ON=ON)'");
        }
        if (statement.ends_with("@@wsrep_on") && !knowsWsrep) {
            return error(1193, "Unknown system variable 'wsrep_on'");
        }
        if (!knowsStatusTable &&
            statement.find("information_schema.GLOBAL_STATUS") != std::string::npos) {
            return error(1109, "Unknown table 'GLOBAL_STATUS' in information_schema");
        }
        // namedLockFree is about the foreign holder, shown as session 7 further down; lockSession
        // records which connection of the test took the lock. A taken lock is answered with 0 at
        // once, without playing out a wait.
        if (namedLockFree) {
            lockSession = connectionId;
        }
        // The row grows with what the statement asks for: 1 value for the lock alone, 7 with the
        // session details, 8 with the cluster flag as well. The column count is taken from the
        // finished row so that both agree.
        std::vector<std::optional<std::string>> row = {namedLockFree ? "1" : "0"};
        if (statement.find("CONNECTION_ID()") != std::string::npos) {
            row.insert(row.end(), {std::to_string(connectionId), std::to_string(maxAllowedPacket),
                                   "latin1", "latin1", characterSetResults, serverName});
        }
        if (statement.ends_with("@@wsrep_on")) {
            row.emplace_back(clusterNode ? "1" : "0");
        }
        return rows({row}, row.size());
    }
    if (startsWith(statement, "SELECT 1, CONNECTION_ID()")) {
        return rows({{"1", std::to_string(connectionId), std::to_string(maxAllowedPacket), "latin1",
                      "latin1", characterSetResults, serverName}},
                    7);
    }
    // Three cases: nobody holds the lock, so all is NULL; the holder's number is known but its
    // process is not visible; or the number comes with command, idle seconds and account.
    if (startsWith(statement, "SELECT IS_USED_LOCK(")) {
        if (namedLockFree) {
            return rows({{std::nullopt, std::nullopt, std::nullopt, std::nullopt}}, 4);
        }
        if (!holderVisible) {
            return rows({{"7", std::nullopt, std::nullopt, std::nullopt}}, 4);
        }
        return rows(
            {{"7", holderCommand, std::to_string(holderIdleSeconds), "'installer'@'10.0.0.8'"}}, 4);
    }
    if (startsWith(statement, "SELECT COALESCE(IS_USED_LOCK(")) {
        // Whether the named lock is held by the session the statement names.
        const auto from = statement.find("WHERE id = ") + 11;
        // The 11 added above is the length of "WHERE id = ", so the number runs from there to the
        // closing parenthesis. A lockSession of 0 means that no connection of the test holds the
        // lock.
        const std::string number = statement.substr(from, statement.find(')', from) - from);
        const bool holds = lockSession != 0 && std::to_string(lockSession) == number;
        return rows(
            {{holds ? "1" : "0", holds ? "1" : "0", serverName, std::to_string(connectionId)}}, 4);
    }
    // Ending the test's own lock session frees the lock at once, while the process list goes on
    // showing it for a set number of looks. KILL 7 is left out because it means the foreign
    // holder, handled below.
    if (startsWith(statement, "KILL ") && statement != "KILL 7" &&
        statement == "KILL " + std::to_string(lockSession)) {
        lockSession = 0;
        lingering_ = killedSessionLingers;
        return ok();
    }
    if (startsWith(statement, "DO RELEASE_LOCK(")) {
        lockSession = 0;
        return ok();
    }
    if (statement == "KILL 7") {
        if (!holderMayBeEnded) {
            return error(1095, "You are not owner of thread 7");
        }
        namedLockFree = true;
        return ok();
    }
    if (statement.starts_with("SET SESSION ") &&
        statement.find("autocommit = 1") != std::string::npos) {
        autocommit = true;
        return ok();
    }
    if (statement == "SET NAMES latin1") {
        characterSetResults = "latin1";
        return ok();
    }
    if (startsWith(statement, "CREATE TABLE qx_install_unfinished")) {
        if (markerComment) {
            return error(1050, "Table 'qx_install_unfinished' already exists");
        }
        // COMMENT=' has 9 characters, and the 10 also takes off the closing quote, so COMMENT='ab'
        // yields ab. This needs the comment to be the last thing in the statement.
        const auto quote = statement.find("COMMENT='");
        markerComment = statement.substr(quote + 9, statement.size() - quote - 10);
        return ok();
    }
    if (startsWith(statement, "-- MyDAC version")) {
        return answerScript();
    }
    if (statement == "DROP TABLE IF EXISTS qx_install_unfinished") {
        markerComment.reset();
        return ok();
    }
    if (statement == "DROP TABLE IF EXISTS qx_subsystem") {
        registry = false;
        return ok();
    }
    if (startsWith(statement, "SELECT COUNT(*) FROM information_schema.processlist")) {
        // Each look uses up one count: with killedSessionLingers at 2, two looks find the session
        // and the third finds it gone.
        if (lingering_ > 0) {
            --lingering_;
            return rows({{"1"}}, 1);
        }
        return rows({{"0"}}, 1);
    }
    if (startsWith(statement, "SELECT l.node, l.connection_id, l.account")) {
        // Another node's installer's row, this node's sighting of it 12 s old.
        if (!lockRowTaken) {
            return rows({}, 4);
        }
        // A lockRowSession of 0 means the row was not inserted through this fake, so the foreign
        // number 7 is shown.
        return rows(
            {{"db1:3306/1700000000/6f1c", std::to_string(lockRowSession ? lockRowSession : 7),
              "installer@10.0.0.8", "12"}},
            4);
    }
    if (statement == "SELECT UNIX_TIMESTAMP()") {
        return rows({{"1700000000"}}, 1); // a clock that stands still: no lease ends here
    }
    // Must come before the next test, whose shorter prefix also matches this table's name and
    // would take the lock row.
    if (startsWith(statement, "INSERT INTO qx_install_lock_seen ")) {
        return ok(); // a sighting: this fake keeps no lease
    }
    // The duplicate-key error is how a second installer learns that the row is taken. Otherwise
    // the row is recorded under the sender's number, which the deletes below compare with.
    if (startsWith(statement, "INSERT INTO qx_install_lock")) {
        if (lockRowTaken) {
            return error(1062, "Duplicate entry 'velmora' for key 'PRIMARY'");
        }
        lockRowTaken = true;
        lockRowSession = connectionId;
        return ok();
    }
    if (startsWith(statement, "SELECT COUNT(*) > 0, (SELECT COUNT(*) FROM information_schema")) {
        // Whether the session the statement names has its lock row on this
        // node; such a session is still there, as this fake keeps no other
        // process list.
        const auto from = statement.find("connection_id = ") + 16;
        // The 16 added above is the length of "connection_id = "; the number ends at the next
        // space.
        const std::string number = statement.substr(from, statement.find(' ', from) - from);
        const bool held = lockRowTaken && std::to_string(lockRowSession) == number;
        return rows(
            {{held ? "1" : "0", held ? "1" : "0", serverName, std::to_string(connectionId)}}, 4);
    }
    if (startsWith(statement, "DELETE l FROM qx_install_lock l")) {
        // A stale row of this node goes: any, from a session that holds this
        // node's named lock; otherwise one whose number is the sender's own
        // (a session a restart ended; this fake keeps no other process list).
        // Without the part about nodes that left the cluster: this fake has one node.
        const auto gonePart = statement.find(" OR (l.node LIKE '%/%/%'");
        // The cut also removes the closing parenthesis, so one is put back. Only then can the
        // condition on the whole node be recognised by how the statement ends.
        const std::string core =
            gonePart == std::string::npos ? statement : statement.substr(0, gonePart) + ")";
        const bool wholeNode =
            core.ends_with(" OR l.node = " + std::string(qx::install::kNodeIdentity) + ")") ||
            core.ends_with(" OR l.node = " + std::string(qx::install::kNodeNameOnly) + ")");
        const bool ownNumber =
            statement.find("l.connection_id = CONNECTION_ID() OR NOT EXISTS") != std::string::npos;
        // A row with session 0 belongs to a foreign installer and stays, whatever the statement
        // says.
        if (lockRowTaken && lockRowSession != 0 &&
            (wholeNode || (ownNumber && lockRowSession == connectionId))) {
            lockRowTaken = false;
            lockRowSession = 0;
        }
        return ok();
    }
    // The space after the number in the search matters: without it, session 1 would also match a
    // statement that names session 12.
    if (startsWith(statement, "DELETE FROM qx_install_lock")) {
        // Only the row of the session the statement names goes.
        const bool named = lockRowTaken && lockRowSession != 0 &&
                           statement.find("connection_id = " + std::to_string(lockRowSession) +
                                          " ") != std::string::npos;
        if (!named) {
            return ok();
        }
        // The row of a session that still runs: the lock's, never ended, or a
        // killed one not yet gone.
        const bool ofLiveLockSession = lockSession == lockRowSession && lockSession != connectionId;
        // Once set, the flag stays set, so a test can check it at the end of a run. A session that
        // deletes its own row while holding the lock does not count as still running here; a
        // killed one that lingers does.
        rowFreedWhileItsSessionRan =
            rowFreedWhileItsSessionRan || lingering_ > 0 || ofLiveLockSession;
        lockRowTaken = false;
        lockRowSession = 0;
        return ok();
    }
    // UNLOCK TABLES, DO ..., KILL, the lock table's creation.
    return ok();
}

} // namespace qx::test
