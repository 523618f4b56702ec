#include "DllSearchWin32.h"

#include <windows.h>

namespace qx::forms {

void searchDllsInSystemFolderOnly() {
    // The current folder leaves the search on every Windows this runs on.
    SetDllDirectoryW(L"");
    // The program's folder leaves it where SetDefaultDllDirectories exists:
    // Windows 8 and later, and Windows 7 with KB2533623. It also governs the
    // DLLs system DLLs load by name, such as secur32 loading schannel and
    // schannel's own imports. It is newer than Windows 7, so it is looked up.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC address =
        kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    if (address != nullptr) {
        const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void (*)()>(address));
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

} // namespace qx::forms
