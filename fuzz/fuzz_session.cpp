// A whole install check on fuzzed server bytes: the program's own install
// check (probe, marker, lock, script, clean-up, the end of a lost script's
// connection), run twice on the same session as the window's retry button
// does, then quit. The server's bytes come from the input, one stream per
// connect, so the silent reopening after a lost connection is fuzzed too.
// Every run must end in EMyError or success, and the session must close.

#include "EMyError.h"
#include "InstallCheck.h"
#include "ReplayTransport.h"
#include "SetupScript.h"
#include "TMyConnection.h"
#include "TMyQuery.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = qx::fuzz::parseSessionInput({data, size});
    TMyConnection connection(qx::fuzz::replayFactory(input.streams, input.options));
    qx::ConnectionSettings login;
    login.Server = "127.0.0.1";
    login.Password = "4711";
    connection.Configure(login);
    TMyQuery probe;
    probe.Connection = &connection;
    probe.SQL = {"select * from qx_subsystem"};
    // Made once: copying the script's 950 lines into a fresh query for every
    // input would cost more than the rest of the run. Execute starts by
    // dropping whatever the previous run left in it.
    static TMyQuery script = [] {
        TMyQuery query;
        query.SQL = qx::setupScriptLines();
        return query;
    }();
    script.Connection = &connection;

    // No waits: a replayed server answers at once, so a lock or a vanishing
    // connection polled for is decided by the bytes alone.
    const qx::InstallSettings settings{.LockWaitTimeout = 0};
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            qx::install::RunInstallCheck(connection, probe, script, settings);
            if (probe.Active()) {
                std::abort();
            }
        } catch (const EMyError&) {
        }
    }
    connection.SetConnected(false);
    if (connection.Connected()) {
        std::abort();
    }
    return 0;
}
