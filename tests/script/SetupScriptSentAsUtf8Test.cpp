// Why the script goes to the server as GBK: sent as its UTF-8 source instead, the widest
// captions take more bytes than their latin1 column holds. A strict server refuses the
// catalogue; a lenient one stores the captions cut short. The same strict session takes the
// GBK script whole.
#include "ExpectedTables.h"
#include "Gbk.h"
#include "Sandbox.h"
#include "ScriptRows.h"
#include "ServerTables.h"
#include "SetupScript.h"
#include "TMyQuery.h"

#include <gtest/gtest.h>
#include <map>

namespace qx::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr std::size_t kCaptionColumn = 3; // S_DESC in a qxlist row
constexpr std::size_t kCaptionBytes = 30; // S_DESC varchar(30)

class SetupScriptSentAsUtf8 : public ::testing::Test {
protected:
    // Other server tests share the sandbox; leave velmora as empty as it was found.
    static void TearDownTestSuite() { emptyDatabase(); }
};

// Runs script lines on a fresh session of the installer's kind (latin1) whose sql_mode is
// set first, into an empty database.
void runScript(const std::vector<std::string>& lines, const std::string& sqlMode) {
    emptyDatabase();
    TMyConnection connection;
    useSandbox(connection);
    connection.SetConnected(true);
    TMyQuery mode;
    mode.Connection = &connection;
    mode.SQL = {"set session sql_mode = '" + sqlMode + "'"};
    mode.Execute();
    TMyQuery script;
    script.Connection = &connection;
    script.SQL = lines;
    script.Execute();
}

std::vector<std::string> utf8Script() {
    return splitLines(readSourceScript());
}

std::vector<InsertStatement> catalogueStatements() {
    std::vector<InsertStatement> catalogue;
    for (InsertStatement& statement : insertStatements(utf8Script())) {
        if (statement.table == "qxlist") {
            catalogue.push_back(std::move(statement));
        }
    }
    return catalogue;
}

TEST_F(SetupScriptSentAsUtf8, StrictServerRefusesTheCatalogueAtItsFirstLongCaption) {
    // Where the server must stop: the first catalogue row whose caption takes more UTF-8
    // bytes than the column holds, numbered within its statement as the server counts.
    std::size_t rowsBefore = 0;
    std::size_t failingRow = 0;
    for (const InsertStatement& statement : catalogueStatements()) {
        for (std::size_t r = 0; r < statement.rows.size() && failingRow == 0; ++r) {
            if (statement.rows[r][kCaptionColumn].text.size() > kCaptionBytes) {
                failingRow = r + 1;
            }
        }
        if (failingRow != 0) {
            break;
        }
        rowsBefore += statement.rows.size();
    }
    ASSERT_NE(failingRow, 0u) << "every caption fits the column in UTF-8 too";

    try {
        runScript(utf8Script(), "STRICT_ALL_TABLES");
        FAIL() << "a strict server took the script as UTF-8";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 1406) << error.what();
        const std::string where = "'S_DESC' at row " + std::to_string(failingRow);
        EXPECT_NE(std::string(error.what()).find("Data too long for column " + where),
                  std::string::npos)
            << error.what();
    }
    // The refused statement is undone whole and the script goes no further.
    EXPECT_EQ(adminQuery("select count(*) from qxlist"), Rows{{std::to_string(rowsBefore)}});
    EXPECT_EQ(adminQuery("select count(*) from information_schema.tables "
                         "where table_schema = 'velmora' and table_name = 'qxroles'"),
              Rows{{"0"}});
}

TEST_F(SetupScriptSentAsUtf8, TheSameStrictSessionTakesTheGbkScriptWhole) {
    runScript(setupScriptLines(), "STRICT_ALL_TABLES");
    for (const ExpectedTable& table : kExpectedTables) {
        EXPECT_EQ(adminQuery("select count(*) from " + table.name),
                  Rows{{std::to_string(table.rows())}})
            << table.name;
    }
}

// Without strict mode the server cuts each too long value to the column's width and goes on.
// Every text the script writes is compared: exactly the long captions lose bytes.
TEST_F(SetupScriptSentAsUtf8, LenientServerStoresTheLongCaptionsCutShort) {
    runScript(utf8Script(), "");
    std::vector<std::string> longCaptions;
    for (const InsertStatement& statement : catalogueStatements()) {
        for (const SqlRow& row : statement.rows) {
            if (row[kCaptionColumn].text.size() > kCaptionBytes) {
                longCaptions.push_back(hexOf(row[kCaptionColumn].text.substr(0, kCaptionBytes)));
            }
        }
    }
    ASSERT_FALSE(longCaptions.empty()) << "every caption fits the column in UTF-8 too";

    std::map<std::string, std::vector<SqlRow>> source;
    for (InsertStatement& statement : insertStatements(utf8Script())) {
        auto& rows = source[statement.table];
        rows.insert(rows.end(), statement.rows.begin(), statement.rows.end());
    }
    std::vector<std::string> cut;
    for (const ExpectedTable& table : kExpectedTables) {
        const TableContents stored = readTable(table.name);
        const auto& rows = source.at(table.name);
        ASSERT_EQ(stored.rows.size(), rows.size()) << table.name;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                if (!stored.isText[c] || rows[r][c].kind == SqlValue::Kind::Null ||
                    stored.rows[r][c] == hexOf(rows[r][c].text)) {
                    continue;
                }
                EXPECT_EQ(table.name + "." + stored.columns[c], "qxlist.S_DESC") << "row " << r + 1;
                cut.push_back(stored.rows[r][c]);
            }
        }
    }
    EXPECT_EQ(cut, longCaptions);
}

} // namespace
} // namespace qx::test
