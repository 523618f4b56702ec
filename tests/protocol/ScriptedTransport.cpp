/*
 * Stands in for a network connection by replaying a shared Conversation in memory. Writes are
 * compared with client steps and reads are served from server steps, both moving the same position
 * (next and offset) forward through advance. Lost connections and timeouts surface as
 * TransportError, while wrong bytes are noted in mismatches for the test to look at afterwards.
 * Because the factory hands out transports on conversations the test also holds, their state can
 * still be read once the transport is gone.
 */
#include "ScriptedTransport.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace qx::test {
namespace {

using net::TransportError;

class ScriptedTransport final : public net::Transport {
public:
    explicit ScriptedTransport(std::shared_ptr<Conversation> conversation)
        : conversation_(std::move(conversation)) {}

    void writeAll(std::span<const std::uint8_t> data, net::Clock::time_point) override {
        Conversation& c = *conversation_;
        while (!data.empty()) {
            breakIfDue();
            if (c.finished() || c.steps[c.next].fromServer) {
                c.mismatches.push_back("unexpected write of " +
                                       toHex(Bytes(data.begin(), data.end())));
                throw TransportError(TransportError::Kind::Closed, 0);
            }
            const Bytes& expected = c.steps[c.next].bytes;
            // One write may cover part of a step or several. With 4 of 10 expected bytes used, a
            // write of 8 checks 6 here and takes 2 to the next step.
            const std::size_t count = std::min(data.size(), expected.size() - c.offset);
            const Bytes wrote(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
            const Bytes wanted(expected.begin() + static_cast<std::ptrdiff_t>(c.offset),
                               expected.begin() + static_cast<std::ptrdiff_t>(c.offset + count));
            if (wrote != wanted) {
                // A difference is recorded but the script still moves on, so the client gets its
                // answer and later differences show too.
                c.mismatches.push_back("step " + std::to_string(c.next) + ": wrote " +
                                       toHex(wrote) + ", expected " + toHex(wanted));
            }
            advance(count);
            data = data.subspan(count);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point deadline) override {
        Conversation& c = *conversation_;
        breakIfDue();
        if (c.serverPause.count() > 0) {
            // The client waits out its own deadline before the timeout, as it would on a real
            // socket.
            if (net::Clock::now() + c.serverPause > deadline) {
                std::this_thread::sleep_until(deadline);
                throw TransportError(TransportError::Kind::TimedOut, 0);
            }
            std::this_thread::sleep_for(c.serverPause);
        }
        // An empty server step sends nothing: the server goes on to wait.
        while (!c.finished() && c.steps[c.next].fromServer && c.steps[c.next].bytes.empty()) {
            ++c.next;
        }
        if (c.finished() || !c.steps[c.next].fromServer) {
            // The client waits for an answer the script does not give: a silent
            // server. One that takes its time keeps the client to its deadline.
            if (c.serverPause.count() > 0) {
                std::this_thread::sleep_until(deadline);
            }
            throw TransportError(TransportError::Kind::TimedOut, 0);
        }
        const Bytes& data = c.steps[c.next].bytes;
        // A 10-byte step with serverChunk 4 arrives as 4, 4 and 2 bytes; one read never crosses
        // into the next step.
        const std::size_t count = std::min({buffer.size(), data.size() - c.offset, c.serverChunk});
        std::memcpy(buffer.data(), data.data() + c.offset, count);
        advance(count);
        return count;
    }

private:
    void breakIfDue() {
        Conversation& c = *conversation_;
        // The comparison is >= so that calls after the break fail as well.
        if (c.failAt && c.next >= *c.failAt) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
    }

    void advance(std::size_t count) {
        Conversation& c = *conversation_;
        c.offset += count;
        if (c.offset == c.steps[c.next].bytes.size()) {
            ++c.next;
            c.offset = 0;
        }
    }

    std::shared_ptr<Conversation> conversation_;
};

} // namespace

net::TransportFactory scriptedFactory(std::vector<std::shared_ptr<Conversation>> conversations) {
    // The list is held by shared_ptr so that copies of the returned lambda draw from one queue and
    // no conversation is played twice.
    auto remaining =
        std::make_shared<std::vector<std::shared_ptr<Conversation>>>(std::move(conversations));
    return [remaining](const std::string&, std::uint16_t,
                       net::Clock::time_point) -> std::unique_ptr<net::Transport> {
        if (remaining->empty()) {
            throw TransportError(TransportError::Kind::ConnectFailed, 111);
        }
        auto conversation = remaining->front();
        remaining->erase(remaining->begin());
        ++conversation->connects;
        return std::make_unique<ScriptedTransport>(conversation);
    };
}

} // namespace qx::test
