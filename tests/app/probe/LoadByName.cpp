// Loads a DLL by its bare name with the default search order, which looks in
// the program's own folder first: what a static import of that DLL would do.
// The wine tests use it to prove that a planted DLL is found where it lies.
#include <cstdio>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_load_by_name NAME.dll\n");
        return 2;
    }
    return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
