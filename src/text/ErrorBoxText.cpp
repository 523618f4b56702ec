#include "ErrorBoxText.h"

#include "EMyError.h"
#include "ServerText.h"

namespace qx {

namespace {

// Server errors are numbered 1000 to 1999 and, on newer servers, from 3000 up;
// 2000 to 2999 belong to the client, and 0 is this program's own.
bool isServerError(int errorCode) {
    return (errorCode >= 1000 && errorCode < 2000) || errorCode >= 3000;
}

} // namespace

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
    if (databaseError != nullptr && isServerError(databaseError->ErrorCode())) {
        return withFullStop(serverTextToUtf8(databaseError->what()));
    }
    return withFullStop(error.what());
}

} // namespace qx
