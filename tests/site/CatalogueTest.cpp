// The program's own texts: every one in both languages with the same
// placeholders, and the language chosen as gettext would choose it.
#include "Catalogue.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

namespace {

using qx::text::Id;
using qx::text::Language;

// Checks the program's own texts and the choice between their two languages. The first test walks
// the ids up to Id::Count and compares each pair of texts by the pieces that placeholders cuts out
// at every opening brace; the second fills in arguments; the third sets the locale variables
// through LocaleEnvironment and asks userLanguage again for each case. The pieces go into a set,
// so a translation may reorder or repeat a placeholder but not drop or add one.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        // Three characters hold a one-digit form such as {0}. A two-digit {10} would be kept as
        // {10 without its closing brace, and a brace near the end gives a shorter piece.
        found.insert(text.substr(at, 3));
    }
    return found;
}

TEST(Catalogue, EveryTextIsInBothLanguagesWithTheSamePlaceholders) {
    // This relies on the ids running from 0 without gaps and on Count standing last; an id added
    // before Count is then covered without touching the test.
    for (int i = 0; i < static_cast<int>(Id::Count); ++i) {
        SCOPED_TRACE(i);
        const std::string english = qx::text::say(Language::English, static_cast<Id>(i));
        const std::string chinese = qx::text::say(Language::Chinese, static_cast<Id>(i));
        EXPECT_FALSE(english.empty());
        EXPECT_NE(english, chinese);
        EXPECT_EQ(placeholders(english), placeholders(chinese)) << english;
        // English has no Chinese in it; the Chinese text has some (a UTF-8
        // lead byte of the CJK block, E4 to E9).
        EXPECT_TRUE(std::all_of(english.begin(), english.end(), [](char c) {
            // Where char is signed, the byte E5 is -27 and would pass as less than 0x80 without
            // the cast.
            return static_cast<unsigned char>(c) < 0x80;
        })) << english;
        EXPECT_TRUE(std::any_of(chinese.begin(), chinese.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0xE4 && byte <= 0xE9;
        })) << chinese;
    }
}

TEST(Catalogue, ArgumentsFillTheirPlaces) {
    EXPECT_EQ(
        qx::text::say(Language::English, Id::TriedHostPortAddress, {"db", "3308", "10.0.0.5"}),
        "Tried: host db (address 10.0.0.5), port 3308.");
    EXPECT_EQ(
        qx::text::say(Language::Chinese, Id::TriedHostPort, {"db", "3308"}),
        "\xE5\xB0\x9D\xE8\xAF\x95\xE8\xBF\x9E\xE6\x8E\xA5\xEF\xBC\x9A\xE4\xB8\xBB\xE6\x9C\xBA "
        "db\xEF\xBC\x8C\xE7\xAB\xAF\xE5\x8F\xA3 3308");
}

// The environment of one case, restored afterwards.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied because getenv's pointer may go stale once the variable is
            // changed. nullopt keeps a variable that was not set apart from an empty one.
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        set("LC_ALL", all);
        set("LC_MESSAGES", messages);
        set("LANG", lang);
    }
    ~LocaleEnvironment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    static void set(const char* name, const char* value) {
        // Null removes the variable while "" sets it to empty; the cases below test both.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(Catalogue, TheLanguageIsReadAsGettextReadsIt) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
        {nullptr, nullptr, "zh_CN.GBK", Language::Chinese},
        {nullptr, nullptr, "C", Language::English},
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "de_DE.UTF-8", Language::English},
        {"C", nullptr, "zh_CN.UTF-8", Language::English}, // LC_ALL comes first
        {nullptr, "zh_CN.UTF-8", "C", Language::Chinese}, // then LC_MESSAGES
        {"", "", "zh_CN.UTF-8", Language::Chinese},       // empty means not set
        {"zh_SG.UTF-8", nullptr, "en_US.UTF-8", Language::Chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") +
                     " " + (c.lang ? c.lang : "-"));
        // The object needs a name: an unnamed temporary would restore the environment before
        // userLanguage is called.
        const LocaleEnvironment environment(c.all, c.messages, c.lang);
        EXPECT_EQ(qx::text::userLanguage(), c.expected);
    }
}

} // namespace
