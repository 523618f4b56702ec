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

std::string errorBoxText(const std::exception& error) {
    const auto* databaseError = dynamic_cast<const EMyError*>(&error);
    if (databaseError != nullptr && errors::isServerError(databaseError->ErrorCode())) {
        // The server's words are decoded on their own; the advice below them
        // is this program's, already UTF-8.
        std::string text = serverTextToUtf8(databaseError->Message());
        if (!databaseError->Advice().empty()) {
            text += '\n';
            text += databaseError->Advice();
        }
        return withFullStop(std::move(text));
    }
    return withFullStop(error.what());
}

} // namespace qx
