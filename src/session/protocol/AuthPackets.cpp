/*
 * Sorts one login packet of the server into an AuthReply, copying name and data so that the reply
 * outlives the packet. Errors leave as exceptions, not as a kind of reply.
 */
#include "AuthPackets.h"

#include "Answers.h"
#include "ByteReader.h"

#include <algorithm>

namespace qx::protocol {
namespace {
constexpr std::uint8_t kSwitchMarker = 0xFE;
constexpr std::uint8_t kMoreDataMarker = 0x01;
} // namespace

AuthReply parseAuthReply(std::span<const std::uint8_t> packet) {
    if (isError(packet)) {
        raiseServerError(packet);
    }
    AuthReply reply;
    if (isOk(packet)) {
        // Parsed only for its checks: an OK cut short raises 2027 instead of counting as accepted.
        parseOk(packet);
        return reply;
    }
    ByteReader reader(packet);
    switch (reader.fixedInt(1)) {
    case kSwitchMarker:
        if (reader.atEnd()) {
            reply.kind = AuthReply::Kind::OldPasswordRequest;
            return reply;
        }
        reply.kind = AuthReply::Kind::SwitchRequest;
        reply.method = std::string(reader.nulString());
        // 0xFE 0x00 has its NUL but names no method.
        if (reply.method.empty()) {
            ByteReader::malformed();
        }
        break;
    case kMoreDataMarker:
        reply.kind = AuthReply::Kind::MoreData;
        break;
    default:
        ByteReader::malformed();
    }
    // What follows the marker, or the method name's NUL; it may be empty.
    const auto data = reader.rest();
    reply.data.assign(data.begin(), data.end());
    return reply;
}

std::string parsePublicKey(std::span<const std::uint8_t> moreData) {
    if (moreData.empty() || std::find(moreData.begin(), moreData.end(), 0) != moreData.end()) {
        ByteReader::malformed();
    }
    return std::string(ByteReader::view(moreData));
}

} // namespace qx::protocol
