// Runs a program where no one can see its windows, as Windows runs a
// scheduled task or a service: on a window station of its own, which is not
// the interactive one (its flags lack WSF_VISIBLE). Standard output and error
// are handed on; the exit code is the program's.
//
//   qx_hidden_desktop.exe PROGRAM
#include <cstdio>
#include <string>
#include <windows.h>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "qx_hidden_desktop: %s (error %lu)\n", what, GetLastError());
    return 125;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_hidden_desktop PROGRAM\n");
        return 125;
    }
    const HWINSTA station = CreateWindowStationW(L"qxhidden", 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr) {
        return fail("no window station");
    }
    const HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) {
        return fail("window station not entered");
    }
    const HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (desktop == nullptr) {
        return fail("no desktop");
    }
    std::wstring desktopName = L"qxhidden\\Default";
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktopName.data();
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("program not started");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseDesktop(desktop);
    CloseWindowStation(station);
    return static_cast<int>(code);
}
