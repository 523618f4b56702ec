#include "SetupScript.h"

#include "EmbeddedScript.h"

#include <string_view>

namespace qx {

std::vector<std::string> setupScriptLines() {
    // The source file ends every line, the empty last one included, with LF; the lines
    // themselves hold no CR, so splitting at LF gives the lines exactly.
    const std::string_view text(reinterpret_cast<const char*>(detail::setupScriptGbk),
                                detail::setupScriptGbkSize);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace qx
