// The session over TLS against the MariaDB that demands it (tls_sandbox):
// statements and rows larger than a TLS record and a 16 MiB frame travel
// whole, and a connection killed under TLS is reopened with TLS.
#include "Sandbox.h"
#include "TMyQuery.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

qx::ConnectionSettings tlsSettings() {
    const char* dir = std::getenv("QX_TLS_DIR");
    const char* port = std::getenv("QX_TLS_PORT");
    if (dir == nullptr || port == nullptr) {
        throw std::runtime_error("QX_TLS_DIR and QX_TLS_PORT must name the TLS sandbox");
    }
    qx::ConnectionSettings settings;
    settings.Server = "127.0.0.1";
    settings.Port = static_cast<std::uint16_t>(std::atoi(port));
    settings.Password = qx::test::rootPassword();
    settings.Tls.Enabled = true;
    settings.Tls.Ca = std::filesystem::path(dir) / "certs" / "ca.pem";
    settings.Tls.VerifyServerCertificate = true;
    return settings;
}

struct TlsSession {
    TlsSession() {
        connection.Configure(tlsSettings());
        connection.SetConnected(true);
    }
    std::vector<std::string> row(const std::string& sql) {
        return qx::test::firstRow(connection, sql);
    }
    void execute(const std::vector<std::string>& lines) {
        qx::test::executeLines(connection, lines);
    }
    bool encrypted() { return !row("show status like 'Ssl_cipher'").at(1).empty(); }
    TMyConnection connection;
};

TEST(TlsSession, StatementsAndRowsLargerThanOneFrameTravelWhole) {
    TlsSession session;
    ASSERT_TRUE(session.encrypted());
    session.execute({"drop table if exists big_tls; create table big_tls (v longblob)"});
    for (std::size_t size : {std::size_t{100'000}, std::size_t{17} << 20}) {
        std::string value(size, 'a');
        for (std::size_t i = 0; i < size; i += 4099) {
            value[i] = static_cast<char>('b' + i % 20);
        }
        session.execute({"truncate big_tls", "; insert into big_tls values ('" + value + "')"});
        EXPECT_EQ(session.row("select length(v), md5(v) = md5('" + value + "') from big_tls"),
                  (std::vector<std::string>{std::to_string(size), "1"}));
        EXPECT_EQ(session.row("select v from big_tls")[0], value);
    }
    session.execute({"drop table big_tls"});
}

TEST(TlsSession, AKilledConnectionIsReopenedWithTls) {
    TlsSession session;
    TlsSession admin;
    const std::string before = session.row("select connection_id()")[0];
    admin.execute({"kill connection " + before});
    try {
        session.row("select 1");
        ADD_FAILURE() << "the killed session answered";
    } catch (const EMyError& error) {
        EXPECT_TRUE(error.ErrorCode() == 2013 || error.ErrorCode() == 2006) << error.what();
    }
    ASSERT_TRUE(session.connection.Connected());
    EXPECT_NE(session.row("select connection_id()")[0], before);
    EXPECT_TRUE(session.encrypted());
}

} // namespace
