#include "ErrorBoxText.h"
#include "QxUnit.h"
#include "VerifyCommand.h"
#include "forms/Forms.h"
#include "forms/WindowSystem.h"

int main(int argc, char** argv) {
    // The verify mode reads and reports; it opens no window.
    if (const auto arguments = qx::verify::commandLine(argc, argv); qx::verify::asked(arguments)) {
        return qx::verify::runVerify(arguments, settingsPath(qx::forms::runningExecutable()));
    }
    TApplication Application(qx::errorBoxText);
    Application.CreateForm<TQxForm>();
    return Application.Run();
}
