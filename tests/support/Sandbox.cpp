#include "Sandbox.h"

#include "SettingsFile.h"
#include "TMyQuery.h"

#include <cstdlib>
#include <stdexcept>

namespace qx::test {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
    }
    return value;
}

std::vector<std::string> lines(std::string_view sql) {
    return {std::string(sql)};
}

} // namespace

std::filesystem::path sandboxDir() {
    return environment("QX_SANDBOX_DIR");
}
std::filesystem::path sourceDir() {
    return environment("QX_SOURCE_DIR");
}
std::filesystem::path binaryDir() {
    return environment("QX_BINARY_DIR");
}
std::uint16_t sandboxPort() {
    return static_cast<std::uint16_t>(std::stoi(environment("QX_TEST_PORT")));
}

std::string rootPassword() {
    return readSettingsFile(sandboxDir() / "client.ini").Connection.Password;
}

void useSandbox(TMyConnection& connection, const std::string& user, const std::string& password,
                const std::string& database) {
    ConnectionSettings settings;
    settings.Server = "127.0.0.1";
    settings.Port = sandboxPort();
    settings.Username = user;
    settings.Password = password;
    settings.Database = database;
    connection.Configure(settings);
}

namespace {

// Runs the statement text as root on a session of its own.
template <typename Run> auto asRoot(std::string_view sql, Run run) {
    TMyConnection connection;
    useSandbox(connection);
    connection.SetConnected(true);
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = lines(sql);
    return run(query);
}

} // namespace

std::vector<std::vector<std::string>> adminQuery(std::string_view sql) {
    return asRoot(sql, [](TMyQuery& query) {
        query.Open();
        const ResultSet& rows = query.Rows();
        std::vector<std::vector<std::string>> table(rows.rowCount());
        for (std::size_t row = 0; row < rows.rowCount(); ++row) {
            for (std::size_t column = 0; column < rows.columnCount(); ++column) {
                const auto value = rows.value(row, column);
                table[row].emplace_back(value ? std::string(*value) : "NULL");
            }
        }
        return table;
    });
}

void adminExecute(std::string_view sql) {
    asRoot(sql, [](TMyQuery& query) { query.Execute(); });
}

std::vector<std::string> firstRow(TMyConnection& connection, const std::string& sql) {
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = {sql};
    query.Open();
    std::vector<std::string> values;
    for (std::size_t column = 0; column < query.Rows().columnCount(); ++column) {
        const auto value = query.Rows().value(0, column);
        values.emplace_back(value ? std::string(*value) : "NULL");
    }
    return values;
}

void executeLines(TMyConnection& connection, const std::vector<std::string>& lines) {
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = lines;
    query.Execute();
}

void emptyDatabase() {
    const auto tables = adminQuery("select table_name from information_schema.tables "
                                   "where table_schema = 'velmora'");
    for (const auto& row : tables) {
        adminExecute("drop table if exists `" + row[0] + "`");
    }
    const auto views = adminQuery("select table_name from information_schema.views "
                                  "where table_schema = 'velmora'");
    for (const auto& row : views) {
        adminExecute("drop view if exists `" + row[0] + "`");
    }
}

} // namespace qx::test
