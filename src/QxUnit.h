#pragma once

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
    void openSession();
    bool registryPresent();
    // Whether an earlier run's script stopped and its clean-up failed.
    bool installLeftUnfinished();
    // markerPresent: an earlier run left the marker of an unfinished install.
    void runSetupScript(bool markerPresent);
    // Runs a statement of the install's own bookkeeping; returns 0, or the
    // number of the error it raised (-1 for the client's own errors).
    int runBookkeeping(const char* statement);
};
