#include "SessionTasks.h"

#include "ScriptFile.h"
#include "TMyConnection.h"
#include "TMyQuery.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace qx::bench {
namespace {

void connect(TMyConnection& connection, const ConnectionSettings& settings) {
    applySettings(settings, connection);
    connection.SetConnected(true);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

void executeScript(const ConnectionSettings& settings, const std::filesystem::path& script) {
    TMyConnection connection;
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = readScriptFile(script);
    connect(connection, settings);
    query.Execute();
}

std::size_t fetchTable(const ConnectionSettings& settings, const std::string& table) {
    TMyConnection connection;
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = {"select * from " + table};
    connect(connection, settings);
    query.Open();
    return query.Rows().rowCount();
}

void timeScriptOnOpenSession(const ConnectionSettings& settings,
                             const std::filesystem::path& script, int rounds) {
    TMyConnection connection;
    TMyQuery drop;
    drop.Connection = &connection;
    drop.SQL = {"drop table if exists qx_right, qx_rolessubsys, qx_subsystem, qxlist, qxroles, "
                "roles"};
    TMyQuery setup;
    setup.Connection = &connection;
    setup.SQL = readScriptFile(script);
    connect(connection, settings);
    for (int round = 0; round < rounds; ++round) {
        drop.Execute();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        setup.Execute();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        std::printf("%.6f %.6f\n", wall.count(), cpuSeconds() - cpuBefore);
    }
}

} // namespace qx::bench
