#pragma once

#include <string>
#include <string_view>

namespace qx {

// A server's message as the session receives it while its results are latin1:
// the server writes each character latin1 cannot hold as \XXXX (four hex
// digits) or \+XXXXXX (six, above the basic plane), and passes the bytes of
// latin1 values through, which at these sites are GBK. Returns UTF-8: the
// escapes become their characters, the rest is read as GBK. A backslash counts
// only between characters (a GBK character's second byte may be 0x5C), and
// only before upper-case hex digits naming a character latin1 cannot hold,
// which is all the server writes; any other backslash stays as it is.
std::string serverTextToUtf8(std::string_view message);

// The reverse for a message the server wrote in UTF-8 (a session whose results
// are utf8mb4): characters GBK holds become GBK bytes, the others escapes, so
// every server message reaches the text layer in the one form above.
std::string utf8ToServerText(std::string_view utf8);

} // namespace qx
