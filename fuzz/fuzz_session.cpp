// A whole install check on fuzzed server bytes: open the session, probe
// qx_subsystem, run the setup script when the probe says the table is missing
// (with the clean-up the program runs after a failed script), press the retry
// button once more on the same session, and quit. The server's bytes come from
// the input, one stream per connect, so the silent reopening after a lost
// connection is fuzzed too. Every run must end in EMyError or success, with
// the session left in a state that is safe to use.

#include "EMyError.h"
#include "ReplayTransport.h"
#include "SetupScript.h"
#include "TMyConnection.h"
#include "TMyQuery.h"

#include <cstdlib>

namespace {

void runSetupScript(TMyConnection& connection, TMyQuery& script) {
    try {
        script.Execute();
    } catch (const EMyError&) {
        for (const char* statement : {"UNLOCK TABLES", "DROP TABLE IF EXISTS qx_subsystem"}) {
            try {
                connection.runStatement(statement, TMyAnswerMode::ReadAll, 0);
            } catch (const EMyError&) {
            }
        }
        throw;
    }
}

void installCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script) {
    if (!connection.Connected()) {
        connection.SetConnected(true);
    }
    try {
        probe.Open();
        // The probe only opens with a result set in hand.
        if (!probe.Active()) {
            std::abort();
        }
        probe.Close();
    } catch (const EMyError& error) {
        if (probe.Active()) {
            std::abort();
        }
        if (error.ErrorCode() != qx::errors::kNoSuchTable) {
            throw;
        }
        runSetupScript(connection, script);
    }
}

// Errors after which the client may no longer trust the byte stream: the
// session must be closed, not reused.
bool outOfStep(int errorCode) {
    return errorCode == qx::errors::kMalformedPacket ||
           errorCode == qx::errors::kLocalInfileRefused;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = qx::fuzz::parseSessionInput({data, size});
    TMyConnection connection(qx::fuzz::replayFactory(input.streams, input.options));
    qx::ConnectionSettings settings;
    settings.Server = "127.0.0.1";
    settings.Password = "4711";
    connection.Configure(settings);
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

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            installCheck(connection, probe, script);
        } catch (const EMyError& error) {
            if (outOfStep(error.ErrorCode()) && connection.Connected()) {
                std::abort();
            }
        }
    }
    connection.SetConnected(false);
    if (connection.Connected()) {
        std::abort();
    }
    return 0;
}
