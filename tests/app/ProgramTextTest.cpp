// The texts of the error box: its caption (the program title taken from the
// executable's path) and its message (GBK decoding and the full-stop rule).
#include "EMyError.h"
#include "ErrorBoxText.h"
#include "GbkText.h"
#include "ProgramTitle.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

TEST(ProgramTitle, FollowsTheExecutableName) {
    const TitleCase cases[] = {
        {"/work/build/linux/qxinstall", "qxinstall"}, // the first letter keeps its case
        {"qxinstall", "qxinstall"},
        {"C:\\Program Files\\QX\\QXINSTALL.EXE", "Qxinstall"},
        {"C:\\Program Files\\QX\\QxInstall.exe", "Qxinstall"},
        {"/opt/emr/QX.Setup.v2.exe", "Qx"},    // cut at the first full stop
        {"/opt/emr.d/QxInstall", "Qxinstall"}, // a full stop in a folder does not count
        {"C:/mixed\\Seps/Setup.exe", "Setup"},
        {"/tmp/x9-TOOL_B.bin", "x9-tool_b"},
        {"/tmp/Qx", "Qx"},
        {"/tmp/.hidden", ""},
        {"/tmp/Q", "Q"},
        {"/tmp/安装QX.exe", "安装qx"}, // the first character is several bytes long
        {"/tmp/ÄBC", "Äbc"},           // only ASCII letters change case
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::programTitle(c.path), c.title) << c.path;
    }
}

struct FullStopCase {
    const char* message;
    const char* shown;
};

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
    const FullStopCase cases[] = {
        {"", ""},
        {"Unknown error", "Unknown error."},
        {"Error 42", "Error 42."},
        {"Can't connect to MySQL server on 'host' (111)",
         "Can't connect to MySQL server on 'host' (111)"},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"trailing space ", "trailing space "},
        {"ends in comma,", "ends in comma,"},   // ',' is below '.'
        {"ends in hyphen-", "ends in hyphen-"}, // '-' is below '.'
        {"ends in slash/", "ends in slash/."},  // '/' is just above '.'
        {"quoted 'name'", "quoted 'name'"},
        {"表不存在", "表不存在."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::withFullStop(c.message), c.shown) << c.message;
    }
}

TEST(GbkText, DecodesGbkAndMarksWhatIsNot) {
    const struct {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xD6\xCA\xBF\xD8\xD4\xB1", "质控员"},
        {"Table '\xB2\xA1\xB0\xB8' x", "Table '病案' x"},
        {"\xCA\x5C", "蔦"},           // a second byte of 0x5C is part of the character
        {"ab\xD6", "ab\xEF\xBF\xBD"}, // cut off after a lead byte
        {"\xFF\x41", "\xEF\xBF\xBD"
                     "A"}, // 0xFF never starts a GBK character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::gbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(ErrorBoxText, DecodesOnlyWhatTheServerWrote) {
    const std::string gbkTable = "Table 'velmora.\xD6\xCA\xBF\xD8' doesn't exist";
    const struct {
        int errorCode;
        std::string message;
        std::string shown;
    } cases[] = {
        // Server errors: GBK bytes, decoded.
        {1146, gbkTable, "Table 'velmora.质控' doesn't exist."},
        {1064, "near '\xB2\xA1\xB0\xB8'", "near '病案'"},
        {4025, "\xD6\xCA\xBF\xD8", "质控."},
        // The client's own texts are UTF-8 already (a settings file path, say).
        {2003, "Can't connect to MySQL server on 'db' (111)",
         "Can't connect to MySQL server on 'db' (111)"},
        {0, "Bad settings file /tmp/质控/qxinstall.ini, line 2, key 'port'",
         "Bad settings file /tmp/质控/qxinstall.ini, line 2, key 'port'"},
        {2013, "Lost connection to MySQL server during query",
         "Lost connection to MySQL server during query."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::errorBoxText(EMyError(c.errorCode, c.message)), c.shown) << c.errorCode;
    }
    EXPECT_EQ(qx::errorBoxText(std::runtime_error("out of memory")), "out of memory.");
}

} // namespace
