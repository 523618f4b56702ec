/*
 * Tells the server's answers apart by their first byte and decodes them through ByteReader, which
 * raises 2027 when a field runs past the end. The is... tests check only marker and size, so a
 * packet that passes one can still fail to parse.
 */
#include "Answers.h"

#include "ByteReader.h"

#include <string>

namespace qx::protocol {

bool isOk(std::span<const std::uint8_t> packet) {
    return !packet.empty() && packet[0] == 0x00;
}

bool isError(std::span<const std::uint8_t> packet) {
    return !packet.empty() && packet[0] == 0xFF;
}

bool isEof(std::span<const std::uint8_t> packet) {
    return !packet.empty() && packet[0] == 0xFE && packet.size() < 9;
}

bool isLocalInfileRequest(std::span<const std::uint8_t> packet) {
    return !packet.empty() && packet[0] == 0xFB;
}

OkPacket parseOk(std::span<const std::uint8_t> packet) {
    ByteReader reader(packet);
    if (reader.fixedInt(1) != 0x00) {
        ByteReader::malformed();
    }
    OkPacket ok;
    ok.affectedRows = reader.lengthEncodedInt();
    ok.lastInsertId = reader.lengthEncodedInt();
    ok.status = static_cast<std::uint16_t>(reader.fixedInt(2));
    ok.warnings = static_cast<std::uint16_t>(reader.fixedInt(2));
    return ok;
}

std::uint16_t parseEofStatus(std::span<const std::uint8_t> packet) {
    ByteReader reader(packet);
    if (reader.fixedInt(1) != 0xFE) {
        ByteReader::malformed();
    }
    // The warnings come before the status here, the reverse of the OK packet's order.
    reader.skip(2);
    return static_cast<std::uint16_t>(reader.fixedInt(2));
}

void raiseServerError(std::span<const std::uint8_t> packet) {
    ByteReader reader(packet);
    if (reader.fixedInt(1) != 0xFF) {
        ByteReader::malformed();
    }
    const int errorCode = static_cast<int>(reader.fixedInt(2));
    // Errors sent before the handshake carry no SQL state.
    if (reader.remaining() >= 6 && reader.peek() == '#') {
        // Six bytes are the '#' and the five-character state; with fewer left, a text such as
        // "#abc" stays whole as the message.
        reader.skip(6);
    }
    throw EMyError(errorCode, std::string(ByteReader::view(reader.rest())));
}

} // namespace qx::protocol
