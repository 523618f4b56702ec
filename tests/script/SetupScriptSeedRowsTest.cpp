// The rows the setup script leaves in the six tables, read back from the server and compared
// with the catalogue, rights and small tables as the installer must seed them.
#include "CatalogueRuns.h"
#include "ExpectedTables.h"
#include "Gbk.h"
#include "Sandbox.h"
#include "ServerTables.h"
#include "TMyQuery.h"

#include <gtest/gtest.h>
#include <map>

namespace qx::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The script is loaded once for the whole suite. The tests below only read the tables, so they can
// share that load and run in any order; one that writes would have to restore the rows.
class SetupScriptSeedRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installSetupScript(); }
    // Other server tests share the sandbox; leave velmora as empty as it was found.
    static void TearDownTestSuite() { emptyDatabase(); }
};

// The four right flags as the catalogue notation writes them.
std::string flagsOf(const std::vector<std::string>& row, std::size_t first) {
    std::string flags;
    for (std::size_t i = first; i < first + 4; ++i) {
        // NULL becomes "-", an empty text becomes "e", and anything else stands for itself, so the
        // cells Y, NULL, empty and N give "Y-eN". The row must have at least four cells from first
        // onward.
        flags += row[i] == "NULL" ? "-" : row[i].empty() ? "e" : row[i];
    }
    return flags;
}

TEST_F(SetupScriptSeedRows, TablesHoldTheirRowCounts) {
    for (const ExpectedTable& table : kExpectedTables) {
        // A count comes back as one row with one cell of text, hence the nested braces and
        // to_string.
        EXPECT_EQ(adminQuery("select count(*) from " + table.name),
                  Rows{{std::to_string(table.rows())}})
            << table.name;
    }
}

TEST_F(SetupScriptSeedRows, ProbeQueryFindsTheNineteenSubsystems) {
    TMyConnection connection;
    useSandbox(connection);
    connection.SetConnected(true);
    // This goes through TMyConnection and TMyQuery instead of adminQuery, so the counts come from
    // the component's own result set. The seven columns are the code, name, memo, active flag and
    // the three bookkeeping columns.
    TMyQuery probe;
    probe.Connection = &connection;
    probe.SQL = {"select * from qx_subsystem"};
    probe.Open();
    EXPECT_EQ(probe.Rows().rowCount(), expectedTable("qx_subsystem").rows());
    EXPECT_EQ(probe.Rows().columnCount(), 7u);
}

TEST_F(SetupScriptSeedRows, CatalogueFollowsItsRunsRowByRow) {
    // Rows are matched with catalogueRows() by position, so the sort order here must stay the
    // order that function produces.
    const Rows rows = adminQuery("select roleid, xt_no, S_MODEL, S_CLASS, S_NAME, S_ADD, S_MODIFY, "
                                 "S_DEL, S_BROWSE, updateby, version, updatedate from qxlist "
                                 "order by xt_no, S_MODEL");
    const std::vector<CatalogueRow> expected = catalogueRows();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE("catalogue row " + std::to_string(i + 1) + " (" + expected[i].xtNo + ", " +
                     expected[i].model + ")");
        // Cells 1 to 4 are the key, group number and group name, and cells 5 to 8 the four flags.
        // std::stoi throws if S_CLASS is NULL, which also fails the test.
        const CatalogueRow actual{row[1], row[2], std::stoi(row[3]), gbkToUtf8(row[4]),
                                  flagsOf(row, 5)};
        EXPECT_EQ(actual.xtNo, expected[i].xtNo);
        EXPECT_EQ(actual.model, expected[i].model);
        EXPECT_EQ(actual.group, expected[i].group);
        EXPECT_EQ(actual.groupName, expected[i].groupName);
        EXPECT_EQ(actual.flags, expected[i].flags);
        EXPECT_EQ(row[0], "14");
        // Subsystems 12 and 25 carry an empty updateby, version 0 and the zero date, while the
        // other rows have NULL in all three. The two forms are different stored values and must
        // not be swapped.
        const bool dated = row[1] == "12" || row[1] == "25";
        const std::vector<std::string> bookkeeping(row.begin() + 9, row.end());
        const std::vector<std::string> dates = {"", "0", "0000-00-00 00:00:00"};
        const std::vector<std::string> nulls = {"NULL", "NULL", "NULL"};
        EXPECT_EQ(bookkeeping, dated ? dates : nulls);
    }
}

TEST_F(SetupScriptSeedRows, CatalogueHoldsEachSubsystemsNumberOfFunctions) {
    // The vectors are compared by position, so kFunctionsPerSubsystem has to list its subsystems
    // in xt_no order.
    Rows expected;
    for (const auto& [xtNo, functions] : kFunctionsPerSubsystem) {
        expected.push_back({xtNo, std::to_string(functions)});
    }
    EXPECT_EQ(adminQuery("select xt_no, count(*) from qxlist group by xt_no order by xt_no"),
              expected);
}

TEST_F(SetupScriptSeedRows, RecordSubsystemFunctionsCarryTheirCaptions) {
    const Rows rows = adminQuery("select S_MODEL, S_DESC from qxlist where xt_no = '12' "
                                 "order by S_MODEL");
    // The sizes must agree before kRecordFunctions is indexed by row number. Its entries are
    // expected in S_MODEL order, like the query's rows.
    ASSERT_EQ(rows.size(), kRecordFunctions.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], kRecordFunctions[i].model);
        EXPECT_EQ(gbkToUtf8(rows[i][1]), kRecordFunctions[i].caption) << rows[i][0];
    }
}

TEST_F(SetupScriptSeedRows, SevenCatalogueRowsGrantEveryRight) {
    const Rows expected = {{"20", "2226"}, {"20", "2227"}, {"20", "2228"}, {"20", "2301"},
                           {"20", "2302"}, {"20", "2303"}, {"20", "2304"}};
    EXPECT_EQ(
        adminQuery("select xt_no, S_MODEL from qxlist where S_ADD = 'Y' and "
                   "S_MODIFY = 'Y' and S_DEL = 'Y' and S_BROWSE = 'Y' order by xt_no, S_MODEL"),
        expected);
    // The first query finds rows with all four rights, this one rows with at least one. Seven from
    // both means that a catalogue row grants everything or nothing. A row whose flags are NULL
    // yields NULL here and is not counted.
    EXPECT_EQ(adminQuery("select count(*) from qxlist where 'Y' in (S_ADD, S_MODIFY, S_DEL, "
                         "S_BROWSE)"),
              Rows{{"7"}});
}

TEST_F(SetupScriptSeedRows, GroupCaptionOfCommunityGroup26HoldsALineFeed) {
    const Rows rows = adminQuery("select S_MODEL, S_NAME, locate(char(10), S_NAME) from qxlist "
                                 "where xt_no = '20' and S_CLASS = 26 order by S_MODEL");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(gbkToUtf8(row[1]), "卫生监督协\n管") << row[0];
        // The column is latin1, so locate() counts bytes, starting at 1. Five characters of two
        // GBK bytes fill positions 1 to 10, which puts the line feed at 11.
        EXPECT_EQ(row[2], "11") << "the line feed follows the five characters of the first line";
    }
}

TEST_F(SetupScriptSeedRows, RoleRightsFollowTheRecordFunctionsForEveryRole) {
    const Rows rows = adminQuery("select roleid, xt_no, S_MODEL, S_DESC, S_ADD, S_MODIFY, S_DEL, "
                                 "S_BROWSE, S_CLASS, S_NAME, updateby, version, updatedate "
                                 "from qxroles order by roleid, S_MODEL");
    // S_MODEL alone is enough as the key because only the rows of subsystem 12 are kept, and a
    // model occurs once within a subsystem.
    std::map<std::string, CatalogueRow> catalogue;
    for (const CatalogueRow& row : catalogueRows()) {
        if (row.xtNo == "12") {
            catalogue[row.model] = row;
        }
    }
    ASSERT_EQ(rows.size(), kRoleCodes.size() * kRecordFunctions.size());
    for (std::size_t role = 0; role < kRoleCodes.size(); ++role) {
        for (std::size_t f = 0; f < kRecordFunctions.size(); ++f) {
            // The query sorts by role and then by function, so each role owns one block of rows.
            // With 22 functions, role index 2 and function index 3 lead to row 2 * 22 + 3 = 47.
            const auto& row = rows[role * kRecordFunctions.size() + f];
            const RecordFunction& function = kRecordFunctions[f];
            SCOPED_TRACE("role " + kRoleCodes[role] + " function " + function.model);
            EXPECT_EQ(row[0], kRoleCodes[role]);
            EXPECT_EQ(row[1], "12");
            EXPECT_EQ(row[2], function.model);
            EXPECT_EQ(gbkToUtf8(row[3]), function.caption);
            EXPECT_EQ(flagsOf(row, 4), function.rights[role]);
            // For a model absent from the catalogue, operator[] inserts a default row, so a gap
            // normally shows up as a failed comparison and not as an exception.
            EXPECT_EQ(row[8], std::to_string(catalogue[function.model].group));
            EXPECT_EQ(gbkToUtf8(row[9]), catalogue[function.model].groupName);
            EXPECT_EQ(std::vector<std::string>(row.begin() + 10, row.end()),
                      (std::vector<std::string>{"NULL", "NULL", "NULL"}));
        }
    }
}

TEST_F(SetupScriptSeedRows, EveryRoleRightMatchesItsCatalogueRowByteForByte) {
    // binary makes the join compare bytes; under the table's latin1_swedish_ci collation, texts
    // differing only in letter case would match too. A NULL in a joined column matches nothing and
    // lowers the count. 132 is six roles times 22 functions.
    EXPECT_EQ(adminQuery("select count(*) from qxroles r join qxlist l on "
                         "binary l.xt_no = binary r.xt_no and binary l.S_MODEL = binary r.S_MODEL "
                         "and binary l.S_DESC = binary r.S_DESC and l.S_CLASS = r.S_CLASS "
                         "and binary l.S_NAME = binary r.S_NAME"),
              Rows{{"132"}});
}

TEST_F(SetupScriptSeedRows, RolesAreTheSixDefaultRoles) {
    // The first three roles have NULL in updateby and updatedate, the last three an empty text and
    // the zero date. Both forms are part of the seed.
    const Rows expected = {
        {"10", "系统管理员", "权限设置，基础资料设置", "NULL", "1", "NULL"},
        {"11", "住院医生", "书写病历", "NULL", "1", "NULL"},
        {"12", "住院护士", "住院护士，书写护理病历", "NULL", "1", "NULL"},
        {"13", "质控员", "质控员", "", "1", "0000-00-00 00:00:00"},
        {"14", "主任医师", "主任医师(上级)，修改病历，签名", "", "1", "0000-00-00 00:00:00"},
        {"15", "病案管理", "病案管理人员,归档,封存", "", "1", "0000-00-00 00:00:00"},
    };
    Rows rows = adminQuery("select roleid, RoleName, ReMark, updateby, version, updatedate "
                           "from roles order by roleid");
    // Only the name and remark are decoded, since the other columns hold plain ASCII.
    for (auto& row : rows) {
        row[1] = gbkToUtf8(row[1]);
        row[2] = gbkToUtf8(row[2]);
    }
    EXPECT_EQ(rows, expected);
}

TEST_F(SetupScriptSeedRows, EveryRoleIsLinkedToTheRecordSubsystemOnly) {
    // The whole table is compared, so a link to any further subsystem would fail as an extra row.
    Rows expected;
    for (const std::string& role : kRoleCodes) {
        expected.push_back({role, "12", "1", "NULL", "NULL", "NULL"});
    }
    EXPECT_EQ(adminQuery("select roleid, xt_no, selext, updateby, version, updatedate "
                         "from qx_rolessubsys order by roleid, xt_no"),
              expected);
}

TEST_F(SetupScriptSeedRows, DocumentRightsSelectTwoDocumentRolePairs) {
    Rows expected;
    // The documents are listed in text order, which puts "999" after "421001"; as numbers it would
    // come first. Four documents and six roles give 24 rows, two of them with selectjs 1.
    for (const std::string document : {"106108", "119001", "421001", "999"}) {
        for (const std::string& role : kRoleCodes) {
            const bool selected =
                (document == "421001" && role == "14") || (document == "999" && role == "10");
            expected.push_back({document, role, selected ? "1" : "0", "NULL", "NULL", "NULL"});
        }
    }
    EXPECT_EQ(adminQuery("select docid, roleid, selectjs, updateby, version, updatedate "
                         "from qx_right order by docid, roleid"),
              expected);
}

TEST_F(SetupScriptSeedRows, SubsystemRegistryHoldsItsCodesFlagsAndBookkeeping) {
    // The subsystem names are left out of this list. The last query of the test only requires that
    // none is NULL or empty.
    const Rows expected = {
        {"01", "NULL", "1", "NULL", "NULL", "NULL"},
        {"02", "NULL", "1", "NULL", "NULL", "NULL"},
        {"03", "NULL", "1", "NULL", "NULL", "NULL"},
        {"04", "NULL", "1", "NULL", "NULL", "NULL"},
        {"05", "NULL", "1", "NULL", "NULL", "NULL"},
        {"06", "NULL", "1", "NULL", "NULL", "NULL"},
        {"07", "NULL", "1", "NULL", "NULL", "NULL"},
        {"08", "NULL", "1", "NULL", "NULL", "NULL"},
        {"09", "NULL", "1", "NULL", "NULL", "NULL"},
        {"10", "NULL", "1", "NULL", "NULL", "NULL"},
        {"11", "NULL", "1", "NULL", "NULL", "NULL"},
        {"12", "NULL", "1", "NULL", "NULL", "NULL"},
        {"13", "NULL", "1", "NULL", "NULL", "NULL"},
        {"14", "NULL", "1", "NULL", "NULL", "NULL"},
        {"15", "NULL", "1", "NULL", "NULL", "NULL"},
        {"16", "", "1", "", "0", "0000-00-00 00:00:00"},
        {"20", "001", "1", "", "0", "0000-00-00 00:00:00"},
        {"21", "001", "1", "NULL", "1", "NULL"},
        {"32", "", "1", "", "NULL", "NULL"},
    };
    EXPECT_EQ(adminQuery("select xt_no, xt_memo, uactive, updateby, version, updatedate "
                         "from qx_subsystem order by xt_no"),
              expected);
    EXPECT_EQ(adminQuery("select count(*) from qx_subsystem where xt_name is null or xt_name = ''"),
              Rows{{"0"}});
}

} // namespace
} // namespace qx::test
