// Server messages as this program shows them: the server's escapes of
// characters the session's latin1 cannot hold turned back into characters,
// GBK bytes read as GBK, and UTF-8 messages brought into the same form.
#include "ServerText.h"

#include "EMyError.h"
#include "ErrorBoxText.h"
#include "GbkText.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerText, EscapesBecomeTheirCharactersAndOtherBackslashesStay) {
    struct Case {
        const char* name;
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"a refused login as a zh_CN server writes it",
         "'root'@'127.0.0.1' \\7528\\6237\\65E0\\6743\\8BBF\\95EE (using password: YES)",
         "'root'@'127.0.0.1' \xE7\x94\xA8\xE6\x88\xB7\xE6\x97\xA0\xE6\x9D\x83\xE8\xAE\xBF\xE9\x97"
         "\xAE (using password: YES)"},
        {"above the basic plane", "x\\+01F600y", "x\xF0\x9F\x98\x80y"},
        {"a path keeps its backslashes", "C:\\temp\\new", "C:\\temp\\new"},
        {"latin1 is never escaped, so \\00E9 is text", "a\\00E9", "a\\00E9"},
        {"lower-case hex is never written by the server", "\\beef", "\\beef"},
        {"a surrogate is no character", "\\D800", "\\D800"},
        {"cut off at the end", "\\75", "\\75"},
        {"a backslash before the escape", "\\\\75C5", "\\\xE7\x97\x85"},
        {"a plane escape must be above the basic plane", "\\+00FFFF", "\\+00FFFF"},
        // 0x5C as the second byte of a GBK character is part of it, not an
        // escape: "\x95\x5C" is one character.
        {"a GBK character ending in 0x5C",
         "\x95\x5C"
         "ABCD",
         qx::gbkToUtf8("\x95\x5C") + "ABCD"},
        {"GBK bytes quoted from latin1 columns, then an escape",
         "Duplicate entry '\xB9\xDC\xC0\xED\xD4\xB1' \\952E",
         "Duplicate entry '\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98' \xE9\x94\xAE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::serverTextToUtf8(c.message), c.shown);
    }
}

TEST(ServerText, UtfEightMessagesTakeTheSameRoadAsLatin1Ones) {
    // Chinese becomes GBK, what GBK lacks becomes escapes; shown, it is the
    // original text again.
    const std::string utf8 = "\xE7\x94\xA8\xE6\x88\xB7 \xED\x95\x9C \xF0\x9F\x98\x80 abc";
    const std::string sessionForm = qx::utf8ToServerText(utf8);
    EXPECT_EQ(sessionForm, "\xD3\xC3\xBB\xA7 \\D55C \\+01F600 abc");
    EXPECT_EQ(qx::serverTextToUtf8(sessionForm), utf8);
}

TEST(ServerText, TheErrorBoxShowsServerMessagesDecodedAndItsOwnAsTheyAre) {
    // A Chinese sentence ends with the Chinese full stop.
    EXPECT_EQ(qx::errorBoxText(EMyError(1045, "\\7528\\6237")),
              "\xE7\x94\xA8\xE6\x88\xB7\xE3\x80\x82");
    // The program's own texts are UTF-8 already, and keep their backslashes.
    EXPECT_EQ(qx::errorBoxText(EMyError(0, "C:\\75C5")), "C:\\75C5.");
}

TEST(ServerText, AdviceBelowAServerMessageIsShownAsTheProgramWroteIt) {
    // A server's Chinese words (escapes and GBK bytes, as a latin1 session
    // receives them) with the program's own Chinese advice below: each part
    // is decoded as what it is, however many lines of advice follow, and each
    // line of advice ends as a sentence.
    const std::string gbkWord = "\xB2\xA1\xC0\xFA";        // 病历 in GBK
    const std::string advice = "\xE5\xB0\x9D\xE8\xAF\x95"; // 尝试 in UTF-8
    const EMyError error =
        EMyError(1045, "\\7528\\6237 " + gbkWord).WithAdvice(advice).WithAdvice("C:\\75C5");
    EXPECT_EQ(qx::errorBoxText(error), "\xE7\x94\xA8\xE6\x88\xB7 \xE7\x97\x85\xE5\x8E\x86\n" +
                                           advice + "\xE3\x80\x82\nC:\\75C5.");
    EXPECT_EQ(error.Message(), "\\7528\\6237 " + gbkWord);
    EXPECT_EQ(std::string(error.what()), error.Message() + "\n" + advice + "\nC:\\75C5");
}

} // namespace
