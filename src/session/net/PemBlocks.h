#pragma once

#include <string_view>
#include <vector>

namespace qx::net {

// One "-----BEGIN <label>-----" ... "-----END <label>-----" block of a PEM
// file. Both views point into the text given to pemBlocks; text is the whole
// block, header and footer included, as the system's base64 decoder takes it.
struct PemBlock {
    std::string_view label;
    std::string_view text;
};

// The blocks of a PEM file in their order. Text outside blocks (comments,
// openssl's "Bag Attributes") is skipped; a block without its matching footer
// ends the list.
std::vector<PemBlock> pemBlocks(std::string_view pem);

} // namespace qx::net
