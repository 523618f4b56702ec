#include "QxUnit.h"

#include "EMyError.h"
#include "SettingsFile.h"
#include "SetupScript.h"

#include <filesystem>

namespace {

const TFormDefinition kQxForm{
    .Name = "QxForm",
    .Caption = "QxForm",
    .Bounds = {.Left = -2, .Top = 110, .Width = 870, .Height = 500},
    .FontName = "MS Sans Serif",
    .FontHeight = -11,
};

const TBitBtnDefinition kBitBtn1{
    .Name = "BitBtn1",
    .Caption = "BitBtn1",
    .Bounds = {.Left = 392, .Top = 200, .Width = 75, .Height = 25},
    .TabOrder = 0,
};

constexpr const char* kProbe = "select * from qx_subsystem";

// Marks an install whose script has not finished (see runSetupScript). Only
// the table's existence counts, which survives a server restart in any engine;
// a MEMORY table is the cheapest to create and drop.
constexpr const char* kCreateUnfinishedMarker =
    "CREATE TABLE IF NOT EXISTS qx_install_unfinished (unfinished int) ENGINE=MEMORY";
constexpr const char* kUnfinishedProbe = "select * from qx_install_unfinished";
constexpr const char* kDropUnfinishedMarker = "DROP TABLE IF EXISTS qx_install_unfinished";

// Runs a probe that reads one table: true when it answered, false when the
// server said the table does not exist. Any other refusal (rights, a lock
// wait, a lost connection) says nothing about the table and is raised.
template <typename Probe> bool tableExists(Probe&& probe) {
    try {
        probe();
        return true;
    } catch (const EMyError& error) {
        if (error.ErrorCode() != qx::errors::kNoSuchTable) {
            throw;
        }
        return false;
    }
}

// The settings sit beside the executable under its own base name, so a copy
// of the program renamed for another database carries its own file.
std::filesystem::path settingsPath(const std::filesystem::path& executable) {
    return std::filesystem::path(executable).replace_extension(".ini");
}

} // namespace

TQxForm::TQxForm(TApplication& application)
    : TForm(application, kQxForm),
      BitBtn1(*this, kBitBtn1, [this](TObject* Sender) { BitBtn1Click(Sender); }) {
    MyQuery1.Connection = &MyConnection1;
    MyQuery1.FetchAll = true;
    MyQuery1.SQL = qx::setupScriptLines();
    MyQuery2.Connection = &MyConnection1;
    MyQuery2.FetchAll = true;
    MyQuery2.SQL = {kProbe};
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
}

void TQxForm::FormShow(TObject* Sender) {
    BitBtn1Click(Sender);
}

void TQxForm::BitBtn1Click(TObject* /*Sender*/) {
    openSession();
    if (!registryPresent()) {
        runSetupScript(false);
    } else if (installLeftUnfinished()) {
        runSetupScript(true);
    }
    Close();
}

void TQxForm::openSession() {
    if (MyConnection1.Connected()) {
        return;
    }
    // Read on every attempt while the session is closed, so a user can mend
    // the file and press the button without restarting the program.
    const std::filesystem::path path = settingsPath(Application().ExeName());
    const qx::ProgramSettings settings = qx::readSettingsFile(path);
    MyConnection1.Configure(settings.Connection);
    try {
        MyConnection1.SetConnected(true);
    } catch (const EMyError& error) {
        throw qx::withSettingsNote(error, settings, path);
    }
}

bool TQxForm::registryPresent() {
    // Only a missing registry means "not installed": on any other refusal the
    // script would drop tables that may hold data, so that refusal is shown.
    return tableExists([this] {
        MyQuery2.Open();
        MyQuery2.Close();
    });
}

bool TQxForm::installLeftUnfinished() {
    return tableExists([this] {
        MyConnection1.runStatement(kUnfinishedProbe, TMyAnswerMode::RequireResultSet, 0);
    });
}

void TQxForm::runSetupScript(bool markerPresent) {
    // The marker outlives this session: if the script stops and the clean-up
    // below cannot reach the server (it shut down, say), the registry may stay
    // behind, and the marker tells the next run that the tables are not
    // complete. An account that may not create it cannot run the script
    // either, and then the script's own refusal is the error worth showing.
    // When the answer to the creation is lost, the server may have made the
    // marker all the same.
    const int markerError = runBookkeeping(kCreateUnfinishedMarker);
    markerPresent =
        markerPresent || markerError == 0 || qx::errors::meansLostConnection(markerError);
    try {
        MyQuery1.Execute();
    } catch (const EMyError&) {
        // A script that stopped half way may hold a table lock and may have
        // created the registry already. Release the lock, so other clients are
        // not blocked while the window waits, and remove the registry, so the
        // next attempt installs again instead of taking the half-made tables
        // for a finished install. The registry was missing or unfinished
        // before the script ran, so nothing that was complete is dropped. The
        // script's own error is the one worth reporting; errors of this
        // clean-up are not.
        runBookkeeping("UNLOCK TABLES");
        if (runBookkeeping("DROP TABLE IF EXISTS qx_subsystem") == 0) {
            runBookkeeping(kDropUnfinishedMarker);
        }
        throw;
    }
    // The session reopens itself after a lost connection without repeating
    // the statement, so a marker drop lost that way is sent once more. A
    // marker that may exist and cannot be dropped is reported: left behind,
    // it would make a later run install over tables in use.
    if (runBookkeeping(kDropUnfinishedMarker) != 0 && markerPresent) {
        MyConnection1.runStatement(kDropUnfinishedMarker, TMyAnswerMode::ReadAll, 0);
    }
}

int TQxForm::runBookkeeping(const char* statement) {
    try {
        MyConnection1.runStatement(statement, TMyAnswerMode::ReadAll, 0);
        return 0;
    } catch (const EMyError& error) {
        return error.ErrorCode() == 0 ? -1 : error.ErrorCode();
    }
}
