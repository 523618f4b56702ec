#pragma once

#include "PacketBytes.h"
#include "ScriptedTransport.h"
#include "TMyConnection.h"

#include <memory>
#include <string_view>

// Conversations of a whole session: login as root/4711 on database velmora,
// then whatever a test adds.
namespace qx::test {

// The handshake response the client must send for root/4711/velmora to the
// test greeting, byte for byte.
Bytes rootHandshakeResponse();

// Greeting, handshake response, OK.
std::shared_ptr<Conversation> loggedIn();

// A query command as the client sends it.
Bytes queryFrame(std::string_view text);

// A one-column result set answering with one row per value, sequence ids from 1.
Bytes resultSet(std::initializer_list<const char*> values, std::uint16_t lastStatus = 0x0002);

void configureRoot(TMyConnection& connection);

} // namespace qx::test
