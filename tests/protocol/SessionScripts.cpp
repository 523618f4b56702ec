/*
 * Builds the packet bytes that session tests share: a login, a query command and its result set,
 * plus matching connection settings. configureRoot and rootHandshakeResponse must agree on user,
 * password and database, or the login step reports a mismatch.
 */
#include "SessionScripts.h"

namespace qx::test {

Bytes rootHandshakeResponse() {
    // Integers are little-endian. User and database end with a zero byte, while the scramble is
    // preceded by its length, 20.
    return concat({
        fromHex("08820300"), // protocol 4.1, secure connection, database, multi statements/results
        fromHex("00000040"), // max packet 1,073,741,824
        {0x08},              // latin1_swedish_ci
        Bytes(23, 0),
        bytes("root"),
        {0},
        {20},
        fromHex("686e4fb51e74697a6998836627c33ee40ab1215d"), // native scramble of "4711"
        bytes("velmora"),
        {0},
    });
}

std::shared_ptr<Conversation> loggedIn() {
    auto conversation = std::make_shared<Conversation>();
    conversation->server(frame(0, greetingPayload()))
        .client(frame(1, rootHandshakeResponse()))
        .server(frame(2, okPayload()));
    return conversation;
}

Bytes queryFrame(std::string_view text) {
    return frame(0, concat({{0x03}, bytes(text)}));
}

Bytes resultSet(std::initializer_list<const char*> values, std::uint16_t lastStatus) {
    // Braced lists evaluate left to right, so the ids follow packet order: 1 to 3 for the header,
    // 4 and 5 for two rows, 6 for the end.
    std::uint8_t id = 1;
    Bytes out =
        concat({frame(id++, {1}), frame(id++, columnPayload("v")), frame(id++, eofPayload())});
    for (const char* value : values) {
        const Bytes row = frame(id++, rowPayload({value}));
        out.insert(out.end(), row.begin(), row.end());
    }
    const Bytes end = frame(id, eofPayload(lastStatus));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

void configureRoot(TMyConnection& connection) {
    ConnectionSettings settings;
    settings.Server = "db.example";
    settings.Port = 3308;
    settings.Username = "root";
    settings.Password = "4711";
    settings.Database = "velmora";
    connection.Configure(settings);
}

} // namespace qx::test
