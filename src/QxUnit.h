#pragma once

#include "CheckThread.h"
#include "InstallSettings.h"
#include "ProgressWatch.h"
#include "TMyConnection.h"
#include "TMyQuery.h"
#include "forms/Forms.h"

#include <filesystem>

// The program's exit codes: the tables are complete; the last check failed
// (or none ended); the person closed the window while a check ran.
constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;
constexpr int kExitStopped = 2;

// The settings file of the program at executable (the window's and the
// verify mode's).
std::filesystem::path settingsPath(const std::filesystem::path& executable);

// The installer window. Showing it runs the install check; when the check
// succeeds the window closes and the program ends, otherwise the window stays
// with one button that runs the check again on the same session. A check
// runs on a thread of its own; one that takes longer than a second shows the
// window with a status line below the button, which is disabled meanwhile,
// and closing the window stops it.
class TQxForm : public TForm {
public:
    explicit TQxForm(TApplication& application);

    TBitBtn BitBtn1;
    TLabel Label1; // the status line
    TTimer Timer1; // redraws the status line
    TMyConnection MyConnection1;
    TMyQuery MyQuery1; // the setup script
    TMyQuery MyQuery2; // the probe

    void FormShow(TObject* Sender);
    void FormClose(TObject* Sender);
    // The install check.
    void BitBtn1Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);

private:
    void runCheck(qx::install::CheckProgress& progress);
    void openSession(qx::install::ProgressWatch& watch);
    // The check has ended: close on success, the error box otherwise.
    void checkEnded();

    qx::InstallSettings installSettings_;
    // After the session it uses: a check still running is stopped and waited
    // for before the session goes.
    CheckThread check_;
};
