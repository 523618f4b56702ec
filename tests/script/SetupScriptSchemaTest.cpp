// The six tables as the server reports them after the setup script ran into an empty
// database, and the keys that guard them.
#include "ExpectedTables.h"
#include "Gbk.h"
#include "Sandbox.h"
#include "ServerTables.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace qx::test {
namespace {

class SetupScriptSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installSetupScript(); }
    // Other server tests share the sandbox; leave velmora as empty as it was found.
    static void TearDownTestSuite() { emptyDatabase(); }
};

TEST_F(SetupScriptSchema, CreatesExactlyTheSixTablesAsInnoDbLatin1) {
    auto tables = adminQuery("select table_name, engine, table_collation from "
                             "information_schema.tables where table_schema = 'velmora'");
    std::sort(tables.begin(), tables.end());
    std::vector<std::vector<std::string>> expected;
    for (const ExpectedTable& table : kExpectedTables) {
        expected.push_back({table.name, "InnoDB", "latin1_swedish_ci"});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tables, expected);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// A line of SHOW CREATE TABLE as the dump the script was made from writes it: MariaDB 10.2 and
// later write a number's default bare (DEFAULT 0) and name the table's collation on the last
// line, which is checked above.
std::string asTheDumpWritesIt(std::string line) {
    static const std::regex bareNumberDefault(" DEFAULT (-?[0-9]+)(,?)$");
    static const std::regex collation(" COLLATE=latin1_swedish_ci$");
    line = std::regex_replace(line, bareNumberDefault, " DEFAULT '$1'$2");
    return std::regex_replace(line, collation, "");
}

// The server's own rendering of each table names every column with its type, nullability,
// default and any character set other than the table's, then every key with its name, kind
// and columns: the very lines the script's CREATE statements are written in.
TEST_F(SetupScriptSchema, ServerShowsEachTableAsItsCreateStatementDefinesIt) {
    for (const ExpectedTable& table : kExpectedTables) {
        SCOPED_TRACE(table.name);
        const auto shown = adminQuery("show create table `" + table.name + "`");
        ASSERT_EQ(shown.size(), 1u);
        std::vector<std::string> lines;
        for (const std::string& line : linesOf(shown[0][1])) {
            lines.push_back(asTheDumpWritesIt(line));
        }
        lines.back() += ';';
        EXPECT_EQ(lines, table.createLines);
    }
}

// Sends a statement whose text holds GBK bytes, as the installer's session does.
void executeGbk(const std::string& utf8Sql) {
    adminExecute(utf8ToGbk(utf8Sql));
}

TEST_F(SetupScriptSchema, SecondRoleWithAnExistingNameFailsOnItsUniqueKey) {
    try {
        executeGbk("insert into roles (roleid, RoleName) values ('99', '住院医生')");
        adminExecute("delete from roles where roleid = '99'");
        FAIL() << "a second role named like role '11' was accepted";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 1062);
        EXPECT_NE(std::string(error.what()).find("UI_PrivRole_01"), std::string::npos)
            << error.what();
    }
    // A new name under a new code is no conflict, so the failure above came from the name.
    executeGbk("insert into roles (roleid, RoleName) values ('99', '药剂师')");
    EXPECT_EQ(adminQuery("select count(*) from roles"),
              (std::vector<std::vector<std::string>>{{"7"}}));
    adminExecute("delete from roles where roleid = '99'");
}

TEST_F(SetupScriptSchema, CatalogueRowsDifferingOnlyInRoleCollide) {
    adminExecute("insert into qxlist (roleid, xt_no, S_MODEL) values ('14', '99', '0001')");
    try {
        adminExecute("insert into qxlist (roleid, xt_no, S_MODEL) values ('10', '99', '0001')");
        adminExecute("delete from qxlist where xt_no = '99'");
        FAIL() << "the catalogue took the same function twice for two roles";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 1062);
        EXPECT_NE(std::string(error.what()).find("PRIMARY"), std::string::npos) << error.what();
    }
    adminExecute("delete from qxlist where xt_no = '99'");
}

} // namespace
} // namespace qx::test
