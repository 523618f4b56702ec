// The six tables as the server reports them after the setup script ran into an empty
// database, and the keys that guard them.
#include "Gbk.h"
#include "Sandbox.h"
#include "ServerTables.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace qx::test {
namespace {

class SetupScriptSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installSetupScript(); }
    // Other server tests share the sandbox; leave velmora as empty as it was found.
    static void TearDownTestSuite() { emptyDatabase(); }
};

// One column as information_schema reports it: type, nullability, default ("NULL" for
// DEFAULT NULL, "<none>" for a column without default) and character set.
struct Column {
    std::string name, type, nullable, defaultValue, charset;
    bool operator==(const Column&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Column& c) {
    return out << c.name << ' ' << c.type << " null=" << c.nullable << " default=" << c.defaultValue
               << " charset=" << c.charset;
}

Column text(std::string name, std::string type, bool nullable = true) {
    return {std::move(name), std::move(type), nullable ? "YES" : "NO", nullable ? "NULL" : "<none>",
            "latin1"};
}
Column number(std::string name, std::string type, std::string defaultValue) {
    return {std::move(name), std::move(type), "YES", std::move(defaultValue), ""};
}

std::vector<Column> withBookkeeping(std::vector<Column> columns) {
    columns.push_back(text("updateby", "varchar(20)"));
    columns.push_back(number("version", "int(2)", "NULL"));
    columns.push_back(number("updatedate", "datetime", "NULL"));
    return columns;
}

std::vector<Column> catalogueColumns(bool roleRequired) {
    return withBookkeeping({text("roleid", "varchar(6)", !roleRequired),
                            text("xt_no", "varchar(6)", false),
                            text("S_MODEL", "varchar(20)", false), text("S_DESC", "varchar(30)"),
                            text("S_ADD", "varchar(1)"), text("S_MODIFY", "varchar(1)"),
                            text("S_DEL", "varchar(1)"), text("S_BROWSE", "varchar(1)"),
                            number("S_CLASS", "int(10)", "NULL"), text("S_NAME", "varchar(40)")});
}

const std::map<std::string, std::vector<Column>> kColumns = {
    {"qx_right",
     withBookkeeping({text("docid", "varchar(6)", false), text("roleid", "varchar(3)", false),
                      number("selectjs", "tinyint(1)", "0")})},
    {"qx_rolessubsys",
     withBookkeeping({text("roleid", "varchar(6)", false), text("xt_no", "varchar(2)", false),
                      number("selext", "tinyint(1)", "0")})},
    {"qx_subsystem",
     withBookkeeping({text("xt_no", "varchar(2)", false), text("xt_name", "varchar(40)"),
                      text("xt_memo", "varchar(50)"), number("uactive", "tinyint(1)", "1")})},
    {"qxlist", catalogueColumns(false)},
    {"qxroles", catalogueColumns(true)},
    {"roles",
     withBookkeeping({text("roleid", "varchar(3)", false), text("RoleName", "varchar(20)", false),
                      text("ReMark", "varchar(100)")})},
};

// index name -> (unique, columns in key order)
using Keys = std::map<std::string, std::pair<bool, std::vector<std::string>>>;

const std::map<std::string, Keys> kKeys = {
    {"qx_right", {{"PRIMARY", {true, {"docid", "roleid"}}}}},
    {"qx_rolessubsys", {{"PRIMARY", {true, {"roleid", "xt_no"}}}}},
    {"qx_subsystem", {{"PRIMARY", {true, {"xt_no"}}}}},
    {"qxlist", {{"PRIMARY", {true, {"xt_no", "S_MODEL"}}}}},
    {"qxroles",
     {{"PRIMARY", {true, {"roleid", "xt_no", "S_MODEL"}}}, {"roleid", {false, {"S_MODEL"}}}}},
    {"roles",
     {{"PRIMARY", {true, {"roleid"}}},
      {"PK_Roles_RoleI", {true, {"roleid"}}},
      {"UI_PrivRole_01", {true, {"RoleName"}}}}},
};

TEST_F(SetupScriptSchema, CreatesExactlyTheSixTablesAsInnoDbLatin1) {
    auto tables = adminQuery("select table_name, engine, table_collation from "
                             "information_schema.tables where table_schema = 'velmora'");
    std::sort(tables.begin(), tables.end());
    std::vector<std::vector<std::string>> expected;
    for (const std::string& table : kSeedTables) {
        expected.push_back({table, "InnoDB", "latin1_swedish_ci"});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tables, expected);
}

TEST_F(SetupScriptSchema, ColumnsHaveTheirOrderTypesNullabilityDefaultsAndCharset) {
    for (const auto& [table, expected] : kColumns) {
        SCOPED_TRACE(table);
        std::vector<Column> columns;
        for (const auto& row :
             adminQuery("select column_name, column_type, is_nullable, "
                        "ifnull(column_default, '<none>'), ifnull(character_set_name, '') "
                        "from information_schema.columns where table_schema = 'velmora' and "
                        "table_name = '" +
                        table + "' order by ordinal_position")) {
            columns.push_back({row[0], row[1], row[2], row[3], row[4]});
        }
        EXPECT_EQ(columns, expected);
    }
}

TEST_F(SetupScriptSchema, KeysHaveTheirNamesUniquenessAndColumns) {
    for (const auto& [table, expected] : kKeys) {
        SCOPED_TRACE(table);
        Keys keys;
        for (const auto& row : adminQuery("select index_name, non_unique, column_name "
                                          "from information_schema.statistics "
                                          "where table_schema = 'velmora' and table_name = '" +
                                          table + "' order by index_name, seq_in_index")) {
            auto& key = keys[row[0]];
            key.first = row[1] == "0";
            key.second.push_back(row[2]);
        }
        EXPECT_EQ(keys, expected);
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
