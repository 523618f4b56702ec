#pragma once

#include "InstallSettings.h"
#include "TMyConnection.h"
#include "TMyQuery.h"
#include "forms/Forms.h"

// The installer window. Showing it runs the install check; when the check
// succeeds the window closes and the program ends, otherwise the window stays
// with one button that runs the check again on the same session.
class TQxForm : public TForm {
public:
    explicit TQxForm(TApplication& application);

    TBitBtn BitBtn1;
    TMyConnection MyConnection1;
    TMyQuery MyQuery1; // the setup script
    TMyQuery MyQuery2; // the probe

    void FormShow(TObject* Sender);
    // The install check.
    void BitBtn1Click(TObject* Sender);

private:
    void readSettings();

    qx::InstallSettings installSettings_;
};
