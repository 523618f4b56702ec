// Every value the setup script writes arrives as exactly the GBK bytes of its source text,
// and running the script again restores exactly the seed rows.
#include "ExpectedTables.h"
#include "Gbk.h"
#include "Sandbox.h"
#include "ScriptRows.h"
#include "ServerTables.h"

#include <gtest/gtest.h>
#include <map>

namespace qx::test {
namespace {

class SetupScriptRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installSetupScript(); }
    // Other server tests share the sandbox; leave velmora as empty as it was found.
    static void TearDownTestSuite() { emptyDatabase(); }
};

// The rows of each table as the UTF-8 source writes them.
std::map<std::string, std::vector<SqlRow>> sourceRows() {
    std::map<std::string, std::vector<SqlRow>> tables;
    for (InsertStatement& statement : insertStatements(splitLines(readSourceScript()))) {
        auto& rows = tables[statement.table];
        rows.insert(rows.end(), statement.rows.begin(), statement.rows.end());
    }
    return tables;
}

// What readTable() must show for a source value: a text column's stored bytes are the GBK
// of the text; numbers and dates come back as written.
std::string expectedCell(const SqlValue& value, bool textColumn) {
    if (value.kind == SqlValue::Kind::Null) {
        return "NULL";
    }
    return textColumn ? hexOf(utf8ToGbk(value.text)) : value.text;
}

TEST_F(SetupScriptRoundTrip, EveryValueReadsBackAsTheGbkBytesOfItsSourceText) {
    const auto source = sourceRows();
    ASSERT_EQ(source.size(), kExpectedTables.size());
    for (const ExpectedTable& expected : kExpectedTables) {
        const std::string& table = expected.name;
        SCOPED_TRACE(table);
        const TableContents contents = readTable(table);
        const auto& rows = source.at(table);
        ASSERT_EQ(contents.rows.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), contents.columns.size()) << "source row " << r + 1;
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                EXPECT_EQ(contents.rows[r][c], expectedCell(rows[r][c], contents.isText[c]))
                    << "row " << r + 1 << " column " << contents.columns[c];
            }
        }
    }
}

TEST_F(SetupScriptRoundTrip, RunningAgainOverOtherRowsLeavesExactlySeedRows) {
    std::map<std::string, TableContents> seeded;
    for (const ExpectedTable& table : kExpectedTables) {
        seeded[table.name] = readTable(table.name);
    }
    // Another installation's rows: extra rows, a changed and a removed seed row, an older
    // table definition. Only qx_subsystem is missing, as when the installer runs the script.
    adminExecute("insert into qx_right values ('500001', '10', 1, 'admin', 2, now())");
    adminExecute("insert into qx_rolessubsys values ('16', '03', 0, NULL, NULL, NULL)");
    adminExecute("insert into qxlist (roleid, xt_no, S_MODEL, S_DESC) values "
                 "('14', '40', '1001', 'x')");
    adminExecute("delete from qxlist where xt_no = '02' and S_MODEL = '4001'");
    adminExecute("update qxroles set S_ADD = 'Y' where roleid = '13' and S_MODEL = '1001'");
    adminExecute("alter table qxroles add column S_PRINT varchar(1) default 'N'");
    adminExecute(utf8ToGbk("insert into roles values ('16', '药剂科', NULL, NULL, 1, NULL)"));
    adminExecute("update roles set ReMark = 'changed' where roleid = '11'");
    adminExecute("drop table qx_subsystem");
    ASSERT_NE(readTable("qxroles").columns, seeded["qxroles"].columns);

    runSetupScript();

    for (const ExpectedTable& table : kExpectedTables) {
        EXPECT_TRUE(readTable(table.name) == seeded[table.name])
            << table.name << " differs from its seed";
    }
}

} // namespace
} // namespace qx::test
