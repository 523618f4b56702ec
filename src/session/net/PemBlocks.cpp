/*
 * Cuts views out of the text by searching for markers, decoding and checking nothing between them.
 * Each search starts beyond the last match, so the scan always moves forward.
 */
#include "PemBlocks.h"

#include <string>

namespace qx::net {

std::vector<PemBlock> pemBlocks(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN ";
    constexpr std::string_view end = "-----END ";
    constexpr std::string_view dashes = "-----";
    std::vector<PemBlock> blocks;
    std::size_t at = pem.find(begin);
    while (at != std::string_view::npos) {
        const std::size_t labelStart = at + begin.size();
        const std::size_t labelEnd = pem.find(dashes, labelStart);
        if (labelEnd == std::string_view::npos) {
            break;
        }
        const std::string_view label = pem.substr(labelStart, labelEnd - labelStart);
        if (label.find('\n') != std::string_view::npos) {
            // A header broken over lines is no header; look further on.
            at = pem.find(begin, labelStart);
            continue;
        }
        // The footer has to repeat the header's label: after "BEGIN RSA PRIVATE KEY", an "END
        // CERTIFICATE" does not close the block.
        const std::string footer = std::string(end) + std::string(label) + std::string(dashes);
        const std::size_t footerAt = pem.find(footer, labelEnd + dashes.size());
        if (footerAt == std::string_view::npos) {
            break;
        }
        const std::size_t blockEnd = footerAt + footer.size();
        blocks.push_back({label, pem.substr(at, blockEnd - at)});
        // Resuming behind the footer keeps a BEGIN inside a block from opening another one.
        at = pem.find(begin, blockEnd);
    }
    return blocks;
}

} // namespace qx::net
