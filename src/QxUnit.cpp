#include "QxUnit.h"

#include "InstallCheck.h"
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
    if (!MyConnection1.Connected()) {
        openSession();
    }
    qx::install::RunInstallCheck(MyConnection1, MyQuery2, MyQuery1, installSettings_);
    Close();
}

// Read on every attempt while the session is closed, so a user can mend the
// file and press the button without restarting the program. A failure to
// connect with the built-in defaults says that no file was found.
void TQxForm::openSession() {
    const std::filesystem::path path = settingsPath(Application().ExeName());
    const qx::ProgramSettings settings = qx::readSettingsFile(path);
    MyConnection1.Configure(settings.Connection);
    installSettings_ = settings.Install;
    try {
        MyConnection1.SetConnected(true);
    } catch (const EMyError& error) {
        throw qx::withSettingsNote(error, settings, path);
    }
}
