#include "QxUnit.h"

#include "CheckStatusText.h"
#include "InstallCheck.h"
#include "SettingsFile.h"
#include "SetupScript.h"
#include "StatusOnStandardError.h"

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

// Below the button, across the window.
const TLabelDefinition kLabel1{
    .Name = "Label1",
    .Bounds = {.Left = 8, .Top = 240, .Width = 838, .Height = 20},
};

constexpr const char* kProbe = "select * from qx_subsystem";

// A check that ends within this draws nothing: every normal install and
// every run over installed tables.
constexpr std::chrono::seconds kQuietCheck{1};
constexpr int kStatusRedrawMilliseconds = 250;
// Longest a close waits for a stopped check: its grace and a margin. One
// still running then ends as the window goes, with the exit code of a stop.
constexpr std::chrono::milliseconds kStopEnds =
    qx::install::ProgressWatch::kStopGrace + std::chrono::milliseconds(1500);

} // namespace

// The settings sit beside the executable under its own base name, so a copy
// of the program renamed for another database carries its own file. A build
// installed by a system package (the .deb) falls back to the system's
// configuration folder when there is none beside it.
std::filesystem::path settingsPath(const std::filesystem::path& executable) {
    std::filesystem::path beside = std::filesystem::path(executable).replace_extension(".ini");
#ifdef QX_SYSTEM_SETTINGS_FILE
    std::error_code unused;
    if (!std::filesystem::exists(beside, unused)) {
        return QX_SYSTEM_SETTINGS_FILE;
    }
#endif
    return beside;
}

TQxForm::TQxForm(TApplication& application)
    : TForm(application, kQxForm),
      BitBtn1(*this, kBitBtn1, [this](TObject* Sender) { BitBtn1Click(Sender); }),
      Label1(*this, kLabel1), Timer1(application, kStatusRedrawMilliseconds,
                                     [this](TObject* Sender) { Timer1Timer(Sender); }) {
    MyQuery1.Connection = &MyConnection1;
    MyQuery1.FetchAll = true;
    MyQuery1.SQL = qx::setupScriptLines();
    MyQuery2.Connection = &MyConnection1;
    MyQuery2.FetchAll = true;
    MyQuery2.SQL = {kProbe};
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnClose = [this](TObject* Sender) { FormClose(Sender); };
}

void TQxForm::FormShow(TObject* Sender) {
    BitBtn1Click(Sender);
}

// Without windows nobody could stop or retry, so the check runs here, and
// what it waits for goes to standard error.
void TQxForm::BitBtn1Click(TObject* /*Sender*/) {
    if (check_.running()) {
        return; // the button is disabled meanwhile; never two checks at once
    }
    if (!Application().HasWindows()) {
        StatusOnStandardError progress(Application().Title());
        runCheck(progress);
        Application().SetExitCode(kExitInstalled);
        Close();
        return;
    }
    BitBtn1.SetEnabled(false);
    check_.start([this](qx::install::CheckProgress& progress) { runCheck(progress); },
                 [this] { Application().Queue([this] { checkEnded(); }); });
    if (check_.waitFor(kQuietCheck)) {
        checkEnded();
        return;
    }
    Timer1Timer(nullptr);
    Timer1.SetEnabled(true);
}

void TQxForm::FormClose(TObject* /*Sender*/) {
    if (check_.running()) {
        // A stopped check ends within about two seconds whatever the network
        // does; its outcome decides the exit code, since it may have
        // completed the install meanwhile.
        check_.requestStop();
        Application().SetExitCode(kExitStopped);
        if (!check_.waitFor(kStopEnds)) {
            return;
        }
        try {
            check_.takeOutcome();
            Application().SetExitCode(kExitInstalled);
        } catch (const std::exception&) {
        }
    } else if (check_.hasOutcome()) {
        // Ended, and its outcome not yet shown: a complete one still counts.
        try {
            check_.takeOutcome();
            Application().SetExitCode(kExitInstalled);
        } catch (const std::exception&) {
        }
    }
}

void TQxForm::Timer1Timer(TObject* /*Sender*/) {
    if (const auto status = check_.lastStatus()) {
        Label1.SetCaption(qx::install::statusText(*status, std::chrono::steady_clock::now()));
    }
}

void TQxForm::checkEnded() {
    if (!check_.hasOutcome()) {
        return; // taken already, by the wait in BitBtn1Click
    }
    Timer1.SetEnabled(false);
    Label1.SetCaption("");
    try {
        check_.takeOutcome();
    } catch (const std::exception& error) {
        Application().SetExitCode(kExitFailed);
        Application().ShowException(error);
        // A keyboard user retries with Space or Enter once the box is gone.
        BitBtn1.SetEnabled(true);
        BitBtn1.SetFocus();
        return;
    }
    Application().SetExitCode(kExitInstalled);
    Close();
}

// On the check's thread, the only one that touches the session while it runs.
void TQxForm::runCheck(qx::install::CheckProgress& progress) {
    qx::install::ProgressWatch watch(MyConnection1, progress);
    if (!MyConnection1.Connected()) {
        openSession(watch);
    }
    qx::install::RunInstallCheck(MyConnection1, MyQuery2, MyQuery1, installSettings_, &watch);
}

// Read on every attempt while the session is closed, so a user can mend the
// file and press the button without restarting the program. A failure to
// connect with the built-in defaults says that no file was found.
void TQxForm::openSession(qx::install::ProgressWatch& watch) {
    const std::filesystem::path path = settingsPath(Application().ExeName());
    const qx::ProgramSettings settings = qx::readSettingsFile(path);
    MyConnection1.Configure(settings.Connection);
    installSettings_ = settings.Install;
    watch.connecting(qx::serverHost(settings.Connection), settings.Connection.Port);
    try {
        MyConnection1.SetConnected(true);
    } catch (const EMyError& error) {
        throw qx::withSettingsNote(error, settings, path);
    }
}
