#include "LocalSocket.h"

#ifndef _WIN32
#include <algorithm>
#include <sys/stat.h>
#endif

namespace qx {

#ifdef _WIN32

std::string clientLocalSocket(const TransportLines& /*lines*/,
                              const std::filesystem::path& /*builtInSocket*/) {
    // The Windows client never uses a Unix socket; named pipes and shared
    // memory are refused where the settings are read.
    return {};
}

#else

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

bool socketExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

std::string clientLocalSocket(const TransportLines& lines,
                              const std::filesystem::path& builtInSocket) {
    const std::string protocol = upper(lines.Protocol.value_or(""));
    const bool local = !lines.Host || lines.Host->empty() || *lines.Host == "localhost";
    if (protocol == "TCP" || (protocol != "SOCKET" && !local)) {
        return {};
    }
    if (lines.Socket && !lines.Socket->empty()) {
        return *lines.Socket;
    }
    return socketExists(builtInSocket) ? builtInSocket.string() : std::string();
}

#endif

} // namespace qx
