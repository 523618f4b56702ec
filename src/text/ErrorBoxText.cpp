#include "ErrorBoxText.h"

#include "EMyError.h"
#include "ServerText.h"

namespace qx {

std::string withFullStop(std::string message) {
    // Comparing the last byte is enough: the last byte of a multi-byte UTF-8
    // character is above 0x7F and so above ".", as the character is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message += '.';
    }
    return message;
}

namespace {

// The program's lines of advice, each ended by the full-stop rule: a line
// followed by another is a sentence too.
std::string adviceLines(std::string_view advice) {
    std::string text;
    while (!advice.empty()) {
        const std::size_t end = advice.find('\n');
        text += '\n';
        text += withFullStop(std::string(advice.substr(0, end)));
        advice = end == std::string_view::npos ? std::string_view() : advice.substr(end + 1);
    }
    return text;
}

} // namespace

std::string errorBoxText(const std::exception& error) {
    const auto* databaseError = dynamic_cast<const EMyError*>(&error);
    if (databaseError == nullptr) {
        return withFullStop(error.what());
    }
    // The server's words are decoded on their own, and the client's standard
    // texts stay as every client writes them; only the program's own first
    // line takes the rule. The advice below is this program's, already UTF-8.
    const int code = databaseError->ErrorCode();
    std::string text = errors::isServerError(code) ? serverTextToUtf8(databaseError->Message())
                       : code == errors::kClientUsage && !databaseError->Advice().empty()
                           ? withFullStop(databaseError->Message())
                           : databaseError->Message();
    return withFullStop(text + adviceLines(databaseError->Advice()));
}

} // namespace qx
