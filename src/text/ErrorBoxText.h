#pragma once

#include <exception>
#include <string>

namespace qx {

// The text the error box shows for an error, as UTF-8. Messages the server
// wrote are GBK bytes and the server's escapes of characters latin1 cannot
// hold (the session's results are latin1; see ServerText.h), so they are
// decoded; the client's own messages are already UTF-8. A "." is
// appended when the message is not empty and ends in a character above "."
// (a letter, a digit); a message ending in ")", "!", ".", a space or anything
// else at or below "." stays as it is. A Chinese sentence takes the Chinese
// full stop instead: "。" after a Chinese character or a closing full-width
// bracket or quote, nothing after Chinese punctuation.
std::string errorBoxText(const std::exception& error);

// The full-stop rule alone, on UTF-8 text. chineseSentence: the text is a
// Chinese sentence of the program's own, which takes "。" even after a name
// or a number it ends with.
std::string withFullStop(std::string message, bool chineseSentence = false);

} // namespace qx
