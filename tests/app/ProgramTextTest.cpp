// The texts of the error box: its caption (the program title taken from the
// executable's path) and its message (GBK decoding and the full-stop rule).
#include "Catalogue.h"
#include "EMyError.h"
#include "ErrorBoxText.h"
#include "GbkText.h"
#include "NobodyWatching.h"
#include "ProgramTitle.h"

#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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
        {"Äbc", "Äbc."},
        // A Chinese sentence takes the Chinese full stop, once.
        {"表不存在", "表不存在。"},
        {"以后运行时会重新安装（KILL 7 可结束该连接）",
         "以后运行时会重新安装（KILL 7 可结束该连接）。"},
        {"未做任何更改。", "未做任何更改。"},
        {"请写成：", "请写成："},
        {"表 qx_subsystem", "表 qx_subsystem."}, // ends in a name: the name's own rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::withFullStop(c.message), c.shown) << c.message;
    }
    // The program's own Chinese sentences end so after a name or a number too.
    const FullStopCase chinese[] = {
        {"尝试连接：主机 127.0.0.1，端口 3306", "尝试连接：主机 127.0.0.1，端口 3306。"},
        {"已读取设置文件 C:\\qx\\qxinstall.ini", "已读取设置文件 C:\\qx\\qxinstall.ini。"},
        {"表不存在", "表不存在。"},
        {"未做任何更改。", "未做任何更改。"},
        {"请写成 {1}=...", "请写成 {1}=..."},
    };
    for (const auto& c : chinese) {
        EXPECT_EQ(qx::withFullStop(c.message, true), c.shown) << c.message;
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
        {4025, "\xD6\xCA\xBF\xD8", "质控。"},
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

// The Windows build's decision whether a person sees its windows, from the
// answers the system gives (faked here: session 0 cannot be had under wine).
TEST(NobodyWatching, SessionZeroAndHiddenStationsHaveNobody) {
    const struct {
        std::optional<bool> stationVisible;
        std::optional<unsigned long> session;
        bool watched;
    } cases[] = {
        {true, 1, true},            // a person's desktop (locked or not, remote or not)
        {true, 0, false},           // a service allowed to interact with the desktop
        {false, 1, false},          // a scheduled task's hidden window station
        {false, 0, false},          // a service
        {std::nullopt, 2, true},    // the station could not be read: keep the windows
        {true, std::nullopt, true}, // the session could not be read
        {std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::forms::personWatches(c.stationVisible, c.session), c.watched)
            << c.stationVisible.value_or(-1) << " " << c.session.value_or(99);
    }
}

// Whether a character is Chinese writing: an ideograph, or full-width or
// ideographic punctuation (。，：（） and the like).
bool isChinese(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) ||
           (c >= 0xFF00 && c <= 0xFF65);
}

std::u32string decoded(const std::string& utf8) {
    std::u32string text;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        text += c;
        i += length;
    }
    return text;
}

// The ASCII sentence punctuation in a Chinese text: a mark with Chinese on
// either side (spaces between do not count), unless a letter or digit follows
// it at once, as in a name or number (".txt", "3.5").
std::string asciiSentencePunctuation(const std::string& utf8) {
    const std::u32string text = decoded(utf8);
    const std::u32string_view marks = U".,:;()!?";
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (marks.find(text[i]) == std::u32string_view::npos) {
            continue;
        }
        const bool nameFollows = i + 1 < text.size() && text[i + 1] < 0x80 &&
                                 std::isalnum(static_cast<int>(text[i + 1])) != 0;
        std::size_t before = i;
        while (before > 0 && text[before - 1] == U' ') {
            --before;
        }
        std::size_t after = i + 1;
        while (after < text.size() && text[after] == U' ') {
            ++after;
        }
        const bool chineseBefore = before > 0 && isChinese(text[before - 1]);
        const bool chineseAfter = after < text.size() && isChinese(text[after]);
        if (!nameFollows && (chineseBefore || chineseAfter)) {
            found += " '";
            found += static_cast<char>(text[i]);
            found += "' at " + std::to_string(i);
        }
    }
    return found;
}

// Every Chinese text of the catalogue, as the error box shows it (with its
// full stop) and as the status line and the box's lines use it.
TEST(Catalogue, ChineseTextsTakeChinesePunctuation) {
    using qx::text::Id;
    for (int i = 0; i < static_cast<int>(Id::Count); ++i) {
        const std::string text = qx::text::say(qx::text::Language::Chinese, static_cast<Id>(i));
        EXPECT_EQ(asciiSentencePunctuation(qx::withFullStop(text, true)), "")
            << "text " << i << ": " << text;
    }
    // The check itself finds what it is for.
    EXPECT_NE(asciiSentencePunctuation("决定等待多久."), "");
    EXPECT_NE(asciiSentencePunctuation("连接 {1}, 账户 {2}"), "");
    EXPECT_NE(asciiSentencePunctuation("(不限)"), "");
    EXPECT_EQ(asciiSentencePunctuation("扩展名 .txt（{1}:{2}）"), "");
}

} // namespace
