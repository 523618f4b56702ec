// Loads DLLs by their bare names with the default search order, which looks in
// the program's own folder first: what a static import of such a DLL would do.
// The wine tests use it to prove that planted DLLs are found where they lie,
// all of them in one start (a start is slow under emulation).
#include <cstdio>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qx_load_by_name NAME.dll...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (LoadLibraryW(argv[i]) == nullptr) {
            std::fprintf(stderr, "qx_load_by_name: %ls was not loaded\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
