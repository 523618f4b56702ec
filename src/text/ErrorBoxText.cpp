#include "ErrorBoxText.h"

#include "Catalogue.h"
#include "EMyError.h"
#include "ServerText.h"

namespace qx {

namespace {

// The code point of the last UTF-8 character of a text that is not empty (a
// broken sequence gives whatever its bytes give; only ranges are compared).
char32_t lastCharacter(const std::string& text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const auto lead = static_cast<unsigned char>(text[start]);
    const int trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code = trailing == 0 ? lead : lead & (0x3F >> trailing);
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return code;
}

bool isChineseCharacter(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// A closing bracket or quote after which a Chinese sentence still needs its stop.
bool isChineseClosing(char32_t c) {
    return c == U'）' || c == U'」' || c == U'』' || c == U'”' || c == U'》' || c == U'】';
}

// The full-width punctuation of Chinese text: a sentence ending in it is ended.
bool isChinesePunctuation(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65) || c == U'…' || c == U'“' ||
           c == U'”';
}

} // namespace

std::string withFullStop(std::string message, bool chineseSentence) {
    if (message.empty()) {
        return message;
    }
    const char32_t last = lastCharacter(message);
    if (isChineseCharacter(last) || isChineseClosing(last)) {
        message += "。";
    } else if (!isChinesePunctuation(last) && static_cast<unsigned char>(message.back()) > '.') {
        // Comparing the last byte is enough here: the last byte of any other
        // multi-byte character is above 0x7F and so above ".", as the
        // character is. A Chinese sentence ending in a name or a number
        // still ends with the Chinese full stop.
        message += chineseSentence ? "。" : ".";
    }
    return message;
}

namespace {

// The program's lines of advice, each ended by the full-stop rule: a line
// followed by another is a sentence too. They are in the user's language.
std::string adviceLines(std::string_view advice, bool chinese) {
    std::string text;
    while (!advice.empty()) {
        const std::size_t end = advice.find('\n');
        text += '\n';
        text += withFullStop(std::string(advice.substr(0, end)), chinese);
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
    // The program's own lines are in the catalogue's language, the user's.
    const bool chinese = text::userLanguage() == text::Language::Chinese;
    const int code = databaseError->ErrorCode();
    const bool ownFirstLine = code == errors::kClientUsage;
    std::string text = errors::isServerError(code) ? serverTextToUtf8(databaseError->Message())
                       : ownFirstLine && !databaseError->Advice().empty()
                           ? withFullStop(databaseError->Message(), chinese)
                           : databaseError->Message();
    const bool ownLastLine = ownFirstLine || !databaseError->Advice().empty();
    return withFullStop(text + adviceLines(databaseError->Advice(), chinese),
                        chinese && ownLastLine);
}

} // namespace qx
