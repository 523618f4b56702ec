#include "ErrorBoxText.h"
#include "QxUnit.h"
#include "forms/Forms.h"

int main() {
    TApplication Application(qx::errorBoxText);
    Application.CreateForm<TQxForm>();
    return Application.Run();
}
