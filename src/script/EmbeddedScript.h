#pragma once

#include <cstddef>

// The setup script's GBK bytes, generated at build time from setup.sql.
namespace qx::detail {

extern const unsigned char setupScriptGbk[];
extern const std::size_t setupScriptGbkSize;

} // namespace qx::detail
