// Inputs the fuzz targets (fuzz/) found mishandled, kept as cases so the
// faults stay fixed. Each table row is the reduced input as the fuzzer left it.
#include "EMyError.h"
#include "SettingsFile.h"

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
        {"unknown key, then a broken section header", std::string("[client]\n\xff\n[", 12),
         "Bad settings file fuzz.ini, line 3: a section header must end with ']'"},
        {"good value, then a broken section header", "[client]\nport=3310\n[mysqldump",
         "Bad settings file fuzz.ini, line 3: a section header must end with ']'"},
        {"the failing line's own key is still named", "[client]\nuser=a\nport=0\n",
         "Bad settings file fuzz.ini, line 3, key 'port': expected a whole number from 1 to "
         "65535, found '0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qx::parseSettings(c.text, "fuzz.ini");
            ADD_FAILURE() << "no error raised";
        } catch (const EMyError& error) {
            EXPECT_EQ(error.ErrorCode(), qx::errors::kClientUsage);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

} // namespace
