#include "FakeInstallServer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <sstream>

namespace qx::test {
namespace {

using net::TransportError;

constexpr std::uint16_t kAutocommit = 0x0002;
constexpr std::uint16_t kMoreResults = 0x0008;
constexpr std::uint8_t kComQuery = 0x03;
constexpr int kScriptStatements = 33;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One client connection: greets, accepts any login, then answers each query.
class FakeConnection final : public net::Transport {
public:
    explicit FakeConnection(FakeInstallServer& server) : server_(server) {
        server_.log.emplace_back("connect");
        queue(0, {greetingPayload()});
    }

    void writeAll(std::span<const std::uint8_t> data, net::Clock::time_point) override {
        if (closed_) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
        received_.insert(received_.end(), data.begin(), data.end());
        while (received_.size() >= 4) {
            const std::size_t length = received_[0] | (received_[1] << 8) | (received_[2] << 16);
            if (received_.size() < 4 + length) {
                return;
            }
            const Bytes payload(received_.begin() + 4, received_.begin() + 4 + length);
            received_.erase(received_.begin(), received_.begin() + 4 + length);
            take(payload);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point) override {
        if (outgoing_.empty()) {
            throw TransportError(
                closed_ ? TransportError::Kind::Closed : TransportError::Kind::TimedOut, 0);
        }
        const std::size_t count = std::min(buffer.size(), outgoing_.size());
        std::copy_n(outgoing_.begin(), count, buffer.begin());
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

private:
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
        server_.log.push_back(statement);
        const auto answer = server_.answer(statement);
        if (answer.dropConnection) {
            closed_ = true;
            return;
        }
        queue(1, answer.payloads);
    }

    void queue(std::uint8_t sequenceId, const std::vector<Bytes>& payloads) {
        for (const Bytes& payload : payloads) {
            const Bytes packet = frame(sequenceId++, payload);
            outgoing_.insert(outgoing_.end(), packet.begin(), packet.end());
        }
    }

    FakeInstallServer& server_;
    bool loggedIn_ = false;
    bool closed_ = false;
    Bytes received_;
    std::deque<std::uint8_t> outgoing_;
};

} // namespace

net::TransportFactory FakeInstallServer::factory() {
    return [this](const std::string&, std::uint16_t, net::Clock::time_point) {
        return std::make_unique<FakeConnection>(*this);
    };
}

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

FakeInstallServer::Answer FakeInstallServer::answer(const std::string& statement) {
    if (intercept) {
        if (auto stepped = intercept(statement)) {
            return *stepped;
        }
    }
    if (statement == "select * from qx_subsystem") {
        return registry ? rows({}, 1) : error(1146, "Table 'velmora.qx_subsystem' doesn't exist");
    }
    if (startsWith(statement, "SELECT table_comment")) {
        return markerComment ? rows({{markerComment}}, 1) : rows({}, 1);
    }
    if (startsWith(statement, "SELECT GET_LOCK(")) {
        if (namedLocksRefused) {
            return error(1235, "This version of MariaDB doesn't yet support 'GET_LOCK in cluster "
                               "(WSREP_ON=ON)'");
        }
        if (statement.ends_with("@@wsrep_on") && !knowsWsrep) {
            return error(1193, "Unknown system variable 'wsrep_on'");
        }
        std::vector<std::optional<std::string>> row = {namedLockFree ? "1" : "0", "42",
                                                       std::to_string(maxAllowedPacket)};
        if (statement.ends_with("@@wsrep_on")) {
            row.emplace_back(clusterNode ? "1" : "0");
        }
        return rows({row}, row.size());
    }
    if (startsWith(statement, "SELECT 1, CONNECTION_ID()")) {
        return rows({{"1", "42", std::to_string(maxAllowedPacket)}}, 3);
    }
    if (startsWith(statement, "SET SESSION sql_mode")) {
        const auto create = statement.find(";CREATE TABLE qx_install_unfinished");
        if (create == std::string::npos) {
            return ok();
        }
        if (markerComment) {
            Answer answer = ok();
            answer.payloads[0] = okPayload(kAutocommit | kMoreResults);
            answer.payloads.push_back(errorPayload(1050, "Table exists", "42S01"));
            return answer;
        }
        const auto quote = statement.find("COMMENT='");
        markerComment = statement.substr(quote + 9, statement.size() - quote - 10);
        return ok(2);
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
        return rows({{"0"}}, 1);
    }
    if (startsWith(statement, "INSERT INTO qx_install_lock")) {
        if (lockRowTaken) {
            return error(1062, "Duplicate entry 'velmora' for key 'PRIMARY'");
        }
        lockRowTaken = true;
        return ok();
    }
    if (startsWith(statement, "DELETE FROM qx_install_lock")) {
        lockRowTaken = false;
        return ok();
    }
    // UNLOCK TABLES, DO ..., KILL, the lock table's creation, a stale-row delete.
    return ok();
}

} // namespace qx::test
