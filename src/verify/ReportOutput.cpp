#include "ReportOutput.h"

#include "Catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qx::verify {

void writeReport(std::string_view report, const std::optional<std::filesystem::path>& file) {
    if (!file) {
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
        return;
    }
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    out.write(report.data(), static_cast<std::streamsize>(report.size()));
    out.close();
    if (!out) {
        const std::u8string name = file->u8string();
        throw std::runtime_error(
            text::say(text::Id::VerifyCannotWrite,
                      {std::string_view(reinterpret_cast<const char*>(name.data()), name.size()),
                       std::strerror(errno)}));
    }
}

void writeProblem(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (!text.ends_with('\n')) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

} // namespace qx::verify
