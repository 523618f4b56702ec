/*
 * Cuts the path down with views, which copy nothing, and makes a string only of the remaining name
 * to lower its letters in place.
 */
#include "ProgramTitle.h"

namespace qx {

namespace {

bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::string programTitle(std::string_view executablePath) {
    const auto folderEnd = executablePath.find_last_of("/\\");
    std::string_view name =
        folderEnd == std::string_view::npos ? executablePath : executablePath.substr(folderEnd + 1);
    name = name.substr(0, name.find('.'));

    std::string title(name);
    // Steps over the whole first character: for a leading "É", two bytes in UTF-8, rest becomes 2.
    std::size_t rest = title.empty() ? 0 : 1;
    while (rest < title.size() && isUtf8Continuation(title[rest])) {
        ++rest;
    }
    for (std::size_t i = rest; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') {
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
        }
    }
    return title;
}

} // namespace qx
