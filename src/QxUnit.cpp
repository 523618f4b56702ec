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
    if (!MyConnection1.Connected()) {
        readSettings();
    }
    qx::install::RunInstallCheck(MyConnection1, MyQuery2, MyQuery1, installSettings_);
    Close();
}

// Read on every attempt while the session is closed, so a user can mend the
// file and press the button without restarting the program.
void TQxForm::readSettings() {
    const qx::ProgramSettings settings =
        qx::readSettingsFile(settingsPath(Application().ExeName()));
    MyConnection1.Configure(settings.Connection);
    installSettings_ = settings.Install;
}
