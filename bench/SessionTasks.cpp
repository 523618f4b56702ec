/*
 * Runs scripts and queries on a live server and prints what the measured ones cost. Each task
 * opens a connection of its own, and those that take a script read the file first, so an
 * unreadable file fails before the server is contacted. The two measuring tasks share a session
 * type that prepares the tables before the script runs; they differ in who keeps the time, this
 * process's clocks or the server's profiler. Failures leave as exceptions, so a result line is
 * printed only after everything has succeeded.
 */
#include "SessionTasks.h"

#include "ScriptFile.h"
#include "TMyConnection.h"
#include "TMyQuery.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace qx::bench {
namespace {

void connect(TMyConnection& connection, const ConnectionSettings& settings) {
    connection.Configure(settings);
    connection.SetConnected(true);
}

constexpr const char* kDropTables =
    "drop table if exists qx_right, qx_rolessubsys, qx_subsystem, qxlist, qxroles, roles";
// Must equal the profiling_history_size that profileScript sets, since the check for lost entries
// compares against it.
constexpr std::size_t kProfileHistory = 100;
constexpr std::size_t kDurationColumn = 1; // Query_ID, Duration, Query

void run(TMyConnection& connection, const std::string& statement) {
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = {statement};
    query.Execute();
}

// An open session with the script loaded and the tables it creates dropped,
// so the script runs as it would on a server that never had them.
struct ScriptOnFreshTables {
    // Declared before setup, which points to it, so it is destroyed after the query.
    TMyConnection connection;
    TMyQuery setup;

    ScriptOnFreshTables(const ConnectionSettings& settings, const std::filesystem::path& script) {
        setup.Connection = &connection;
        setup.SQL = readScriptFile(script);
        connect(connection, settings);
        run(connection, kDropTables);
    }
};

// User plus system time of the whole process since it started, all threads included, so only the
// difference of two calls means anything.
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
                             const std::filesystem::path& script) {
    ScriptOnFreshTables session(settings, script);
    // The constructor has already read the file, connected and dropped the tables, so neither
    // clock counts that work.
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    session.setup.Execute();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %.6f\n", wall.count(), cpuSeconds() - cpuBefore);
}

void profileScript(const ConnectionSettings& settings, const std::filesystem::path& script) {
    ScriptOnFreshTables session(settings, script);
    TMyConnection& connection = session.connection;
    run(connection, "set profiling_history_size = 100");
    run(connection, "set profiling = 1");
    session.setup.Execute();
    run(connection, "set profiling = 0");

    TMyQuery profiles;
    profiles.Connection = &connection;
    profiles.SQL = {"show profiles"};
    profiles.Open();
    const ResultSet& rows = profiles.Rows();
    // A history that is exactly full may already have pushed out its oldest entries, so 100 rows
    // are refused too; 99 is the most that proves the sum is complete.
    if (rows.rowCount() >= kProfileHistory) {
        throw std::runtime_error("the server profiles only the last 100 statements");
    }
    double seconds = 0;
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        // A null duration adds zero to the sum.
        seconds += std::stod(std::string(rows.value(row, kDurationColumn).value_or("0")));
    }
    std::printf("%.6f %zu\n", seconds, rows.rowCount());
}

} // namespace qx::bench
