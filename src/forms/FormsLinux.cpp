// What the window layer needs from Linux: the executable's path, and the FLTK
// windows, loaded as a module from beside the executable only when there is a
// display to show them on. A run without a display so starts without FLTK,
// X11 and the font libraries they bring.
#include "WindowSystem.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <system_error>

namespace qx::forms {

namespace {

constexpr const char* kFltkModule = "qxforms-fltk.so";
constexpr const char* kFltkEntryPoint = "qxOpenFltkWindows";

} // namespace

std::unique_ptr<WindowSystem> openWindowSystem(const std::filesystem::path& executable) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    // The module stays loaded for the life of the process (RTLD_NODELETE): the
    // X and font libraries register work for the exit, and the leak checker
    // must still find their symbols then.
    const std::filesystem::path module =
        std::filesystem::absolute(executable).parent_path() / kFltkModule;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* entryPoint = handle == nullptr ? nullptr : dlsym(handle, kFltkEntryPoint);
    if (entryPoint == nullptr) {
        // A broken install: say so, and run as if there were no display.
        std::cerr << dlerror() << std::endl;
        if (handle != nullptr) {
            dlclose(handle);
        }
        return nullptr;
    }
    const auto open = reinterpret_cast<WindowSystem* (*)()>(entryPoint);
    std::unique_ptr<WindowSystem> windows(open());
    dlclose(handle);
    return windows;
}

std::filesystem::path runningExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("qxinstall") : path;
}

std::string utf8Path(const std::filesystem::path& path) {
    return path.string();
}

} // namespace qx::forms
