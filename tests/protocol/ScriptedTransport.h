#pragma once

#include "PacketBytes.h"
#include "net/Transport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {

// A conversation between client and server as a list of steps: bytes the
// client must write, and bytes the server sends. The transport replays it,
// reports any write that differs from the script, and can fail with a lost
// connection when it reaches a chosen step.
struct Conversation {
    struct Step {
        bool fromServer;
        Bytes bytes;
    };

    std::vector<Step> steps;
    std::size_t next = 0;
    std::size_t offset = 0;            // bytes of steps[next] already used
    std::optional<std::size_t> failAt; // step at which the connection breaks
    std::size_t serverChunk = 1 << 20; // largest piece the server hands over at once
    // How long the server takes before each piece; a piece that would come
    // after the client's deadline does not come, and the read times out then.
    std::chrono::milliseconds serverPause{0};
    std::vector<std::string> mismatches; // what the client wrote that the script did not expect
    int connects = 0;

    Conversation& server(Bytes data) {
        steps.push_back({true, std::move(data)});
        return *this;
    }
    Conversation& client(Bytes data) {
        steps.push_back({false, std::move(data)});
        return *this;
    }
    bool finished() const { return next == steps.size(); }
};

// A transport factory that plays each conversation in turn, one per connect.
// With no conversation left, connecting fails as if nothing listened.
net::TransportFactory scriptedFactory(std::vector<std::shared_ptr<Conversation>> conversations);

} // namespace qx::test
