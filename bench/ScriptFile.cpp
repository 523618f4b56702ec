#include "ScriptFile.h"

#include "TMyQuery.h"

#include <fstream>
#include <stdexcept>

namespace qx::bench {

void writeScriptFile(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    TMyQuery query;
    query.SQL = lines;
    const std::string text = query.Text();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> readScriptFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Counting first lets the vector be allocated once, at its final size.
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    in.clear();
    in.seekg(0);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        // A copy, not a move: it is allocated at the line's length, without the
        // slack getline's buffer grew, so the lines cost what a script costs.
        lines.push_back(line);
    }
    return lines;
}

} // namespace qx::bench
