/*
 * Sends a finished report to a file or to standard output, and problems to standard error.
 */
#include "ReportOutput.h"

#include "Catalogue.h"
#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qx::verify {

void writeReport(std::string_view report, const std::optional<std::filesystem::path>& file) {
    if (!file) {
        forms::writeForPerson(forms::StandardStream::Output, report);
        return;
    }
    // Binary mode keeps the CSV report's CRLF from being altered on Windows.
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    out.write(report.data(), static_cast<std::streamsize>(report.size()));
    // Closing first flushes the buffer, so the single test below covers opening, writing and a
    // disk that fills at the flush.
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
    // A newline is added just where the text lacks one.
    forms::writeForPerson(forms::StandardStream::Error,
                          text.ends_with('\n') ? std::string(text) : std::string(text) + '\n');
}

} // namespace qx::verify
