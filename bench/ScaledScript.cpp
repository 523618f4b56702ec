#include "ScaledScript.h"

#include <stdexcept>
#include <string_view>

namespace qx::bench {
namespace {

constexpr std::string_view kCatalogueInsert = "INSERT INTO qxlist VALUES";
constexpr std::string_view kUnlock = "UNLOCK TABLES;";
constexpr std::string_view kRowStart = "  ('";

// The catalogue's INSERT statements: from the first of them up to the UNLOCK
// that ends the table's data.
struct Block {
    std::size_t begin;
    std::size_t end;
};

Block catalogueBlock(const std::vector<std::string>& lines) {
    std::size_t begin = 0;
    while (begin < lines.size() && lines[begin] != kCatalogueInsert) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < lines.size() && lines[end] != kUnlock) {
        ++end;
    }
    if (end >= lines.size()) {
        throw std::runtime_error("the script has no qxlist INSERT block");
    }
    return {begin, end};
}

// Row lines start with roleid, xt_no and S_MODEL as plain quoted codes; the
// suffix goes before the quote that closes the third of them.
std::string withModelSuffix(const std::string& row, const std::string& suffix) {
    std::size_t quote = std::string::npos;
    for (int seen = 0; seen < 6; ++seen) {
        quote = row.find('\'', quote + 1);
        if (quote == std::string::npos) {
            throw std::runtime_error("catalogue row without a model code: " + row);
        }
    }
    std::string copy = row;
    copy.insert(quote, suffix);
    return copy;
}

} // namespace

std::vector<std::string> scaledScript(const std::vector<std::string>& lines, int factor) {
    if (factor < 1) {
        throw std::runtime_error("the factor must be at least 1");
    }
    const Block block = catalogueBlock(lines);
    std::vector<std::string> scaled(lines.begin(),
                                    lines.begin() + static_cast<std::ptrdiff_t>(block.end));
    scaled.reserve(lines.size() + (block.end - block.begin) * static_cast<std::size_t>(factor - 1));
    for (int copy = 1; copy < factor; ++copy) {
        const std::string suffix = "-" + std::to_string(copy);
        for (std::size_t i = block.begin; i < block.end; ++i) {
            const std::string& line = lines[i];
            scaled.push_back(line.starts_with(kRowStart) ? withModelSuffix(line, suffix) : line);
        }
    }
    scaled.insert(scaled.end(), lines.begin() + static_cast<std::ptrdiff_t>(block.end),
                  lines.end());
    return scaled;
}

} // namespace qx::bench
