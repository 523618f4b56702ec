// qxbench: the session side of the benchmarks run by bench/run.
//
//   qxbench script FACTOR OUT        write the setup script grown FACTOR times to OUT
//   qxbench execute INI SCRIPT       connect and run SCRIPT, as the installer runs its script
//   qxbench fetch INI TABLE ROWS     open "select * from TABLE", expect ROWS rows
//   qxbench floor INI SCRIPT         time SCRIPT alone on an open session
//   qxbench profile INI SCRIPT       the server's own time for SCRIPT (at most 99 statements)
#include "EMyError.h"
#include "ScaledScript.h"
#include "ScriptFile.h"
#include "SessionTasks.h"
#include "SetupScript.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::fputs("usage: qxbench script FACTOR OUT | execute INI SCRIPT | fetch INI TABLE ROWS | "
               "floor INI SCRIPT | profile INI SCRIPT\n",
               stderr);
    return 2;
}

int run(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "script" && argc == 4) {
        qx::bench::writeScriptFile(
            argv[3], qx::bench::scaledScript(qx::setupScriptLines(), std::stoi(argv[2])));
        return 0;
    }
    if (command == "execute" && argc == 4) {
        qx::bench::executeScript(qx::readSettingsFile(argv[2]).Connection, argv[3]);
        return 0;
    }
    if (command == "fetch" && argc == 5) {
        const std::size_t rows =
            qx::bench::fetchTable(qx::readSettingsFile(argv[2]).Connection, argv[3]);
        if (rows != std::stoull(argv[4])) {
            std::fprintf(stderr, "qxbench: fetched %zu rows, expected %s\n", rows, argv[4]);
            return 1;
        }
        return 0;
    }
    if (command == "floor" && argc == 4) {
        qx::bench::timeScriptOnOpenSession(qx::readSettingsFile(argv[2]).Connection, argv[3]);
        return 0;
    }
    if (command == "profile" && argc == 4) {
        qx::bench::profileScript(qx::readSettingsFile(argv[2]).Connection, argv[3]);
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const EMyError& error) {
        std::fprintf(stderr, "qxbench: error %d: %s\n", error.ErrorCode(), error.what());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qxbench: %s\n", error.what());
    }
    return 1;
}
