// Inputs the settings fuzz target (fuzz/fuzz_settings.cpp) found mishandled,
// kept as cases so the faults stay fixed. Each row is the reduced input.
#include "SettingsText.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct SettingsErrorCase {
    const char* name;
    std::string text;
    std::string message; // the whole message the user sees
};

// A failing line without a key must not carry the key of an earlier line.
TEST(FuzzRegression, SettingsErrorsNameOnlyTheKeyOfTheFailingLine) {
    const SettingsErrorCase cases[] = {
        {"an unknown group's line, then a broken group header",
         std::string("[mysqld]\n\xff\n[", 12),
         "Bad settings file fuzz.ini, line 3: a group name must end with ']'"},
        {"good value, then a broken group header", "[client]\nport=3310\n[mysqldump",
         "Bad settings file fuzz.ini, line 3: a group name must end with ']'"},
        {"the failing line's own key is still named", "[client]\nuser=a\nport=0\n",
         "Bad settings file fuzz.ini, line 3, key 'port': expected a whole number from 1 to "
         "65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::test::refusalOf(c.text, "fuzz.ini"), c.message);
    }
}

} // namespace
