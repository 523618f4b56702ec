#include "QxUnit.h"
#include "forms/Forms.h"

int main() {
    TApplication Application;
    Application.CreateForm<TQxForm>();
    return Application.Run();
}
