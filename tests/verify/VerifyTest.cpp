// The verify mode without a server: the shipped tables it reads from the
// embedded script against the script tests' own reader and hand-written
// tables, the comparison on small fixtures, values as a person sees them,
// and the command line.
#include "Comparison.h"
#include "ExpectedTables.h"
#include "Gbk.h"
#include "ScriptRows.h"
#include "SetupScript.h"
#include "ShippedTables.h"
#include "ShownValue.h"
#include "VerifyCommand.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace qx::verify {
namespace {

Value text(std::string bytes) {
    return Value(std::move(bytes));
}

Value fromSql(const test::SqlValue& value) {
    return value.kind == test::SqlValue::Kind::Null ? Value() : Value(value.text);
}

TEST(ShippedTables, AreTheScriptsRowsAsAnIndependentReaderSeesThem) {
    const std::vector<ShippedTable> tables = shippedTables();
    ASSERT_EQ(tables.size(), test::kExpectedTables.size());
    std::size_t rows = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const test::ExpectedTable& expected = test::kExpectedTables[t];
        EXPECT_EQ(tables[t].name, expected.name);
        EXPECT_EQ(tables[t].rows.size(), expected.rows()) << expected.name;
        // Column lines sit between the CREATE line and the key lines.
        std::size_t columnLines = 0;
        for (const std::string& line : expected.createLines) {
            columnLines += line.starts_with("  `") ? 1 : 0;
        }
        EXPECT_EQ(tables[t].columns.size(), columnLines) << expected.name;
        rows += tables[t].rows.size();
    }
    EXPECT_EQ(rows, 782u);

    // Every row, value by value, as the script tests' own reader takes it.
    std::vector<Row> independent;
    std::vector<std::string> owners;
    for (const test::InsertStatement& statement : test::insertStatements(setupScriptLines())) {
        for (const test::SqlRow& row : statement.rows) {
            Row values;
            for (const test::SqlValue& value : row) {
                values.push_back(fromSql(value));
            }
            independent.push_back(std::move(values));
            owners.push_back(statement.table);
        }
    }
    std::size_t at = 0;
    for (const ShippedTable& table : tables) {
        for (const Row& row : table.rows) {
            ASSERT_LT(at, independent.size());
            EXPECT_EQ(owners[at], table.name);
            EXPECT_EQ(row, independent[at]) << table.name << " row " << at;
            ++at;
        }
    }
}

TEST(ShippedTables, KnowEachTablesKeyAndTypes) {
    const std::vector<ShippedTable> tables = shippedTables();
    const auto keyNames = [](const ShippedTable& table) {
        std::vector<std::string> names;
        for (const std::size_t column : table.key) {
            names.push_back(table.columns[column].name);
        }
        return names;
    };
    EXPECT_EQ(keyNames(tables[0]), (std::vector<std::string>{"docid", "roleid"}));
    EXPECT_EQ(keyNames(tables[3]), (std::vector<std::string>{"xt_no", "S_MODEL"}));
    EXPECT_EQ(keyNames(tables[4]), (std::vector<std::string>{"roleid", "xt_no", "S_MODEL"}));
    EXPECT_EQ(keyNames(tables[5]), (std::vector<std::string>{"roleid"}));
    EXPECT_EQ(tables[3].columns[8].type, "int(10)");
    EXPECT_EQ(tables[0].columns[2].type, "tinyint(1)");
    EXPECT_EQ(tables[5].columns[5].type, "datetime");
    // A caption with a line feed in it holds the byte itself.
    const auto row = std::find_if(tables[3].rows.begin(), tables[3].rows.end(), [](const Row& r) {
        return r[1] == Value("20") && r[2] == Value("2601");
    });
    ASSERT_NE(row, tables[3].rows.end());
    ASSERT_TRUE((*row)[9]);
    EXPECT_EQ(*(*row)[9], test::utf8ToGbk("卫生监督协\n管"));
}

TEST(ShippedTables, ReadValuesAsTheServerDoes) {
    const auto rowOf = [](std::string_view line) {
        const std::string script = "CREATE TABLE `t` (\n  `a` varchar(9) NOT NULL,\n"
                                   "  PRIMARY KEY (`a`)\n);\nINSERT INTO t VALUES\n" +
                                   std::string(line) + "\n";
        return parseShippedTables(script).at(0).rows.at(0).at(0);
    };
    EXPECT_EQ(rowOf("  ('it''s');"), text("it's"));
    EXPECT_EQ(rowOf("  ('a\\'b');"), text("a'b"));
    EXPECT_EQ(rowOf("  ('a\\\\b');"), text("a\\b"));
    EXPECT_EQ(rowOf("  ('a\\nb');"), text("a\nb"));
    EXPECT_EQ(rowOf("  ('a, b)');"), text("a, b)"));
    EXPECT_EQ(rowOf("  (NULL);"), Value());
    EXPECT_EQ(rowOf("  (-12);"), text("-12"));
}

TEST(ShippedTables, RefuseWhatTheScriptNeverHolds) {
    const std::string create = "CREATE TABLE `t` (\n  `a` varchar(9) NOT NULL,\n  `b` int(2)\n);\n";
    const std::vector<std::string> broken = {
        create + "INSERT INTO t VALUES\n  ('x');\n",      // a row of one value for two
        create + "INSERT INTO t VALUES\n  ('x, 1);\n",    // a text never closed
        create + "INSERT INTO u VALUES\n  ('x', 1);\n",   // a table never made
        create + "INSERT INTO t VALUES\n  ('x', 1),\n",   // a statement never ended
        create + "INSERT INTO t VALUES\n  ('x', abc);\n", // a bare word
        create + "INSERT INTO t VALUES\n  ('x' 1);\n",    // no comma
        "CREATE TABLE `t` (\n  `a` varchar(9),\n",        // a table never closed
        "CREATE TABLE `t` (\n  `a` varchar(9),\n  PRIMARY KEY (`z`)\n);\n", // a key of nothing
        create + create,                                                    // a table made twice
        "CREATE TABLE `t (\n);\n",                                          // an unclosed name
    };
    for (const std::string& script : broken) {
        EXPECT_THROW(parseShippedTables(script), std::runtime_error) << script;
    }
}

// A fixture table: key (k), a caption and a number.
ShippedTable fixture() {
    ShippedTable table;
    table.name = "t";
    table.columns = {{"k", "varchar(3)"}, {"caption", "varchar(20)"}, {"n", "int(2)"}};
    table.key = {0};
    table.rows = {{text("1"), text("a"), text("1")},
                  {text("2"), text("b"), Value()},
                  {text("3"), text(""), text("0")}};
    return table;
}

LockHolderSeen held(std::uint64_t connection) {
    LockHolderSeen holder;
    holder.connection = connection;
    return holder;
}

SiteReading siteOf(const std::vector<SiteColumn>& columns, const std::vector<Row>& rows) {
    SiteReading site;
    SiteTable& table = site.tables.emplace_back();
    table.name = "t";
    table.presence = SiteTable::Presence::Read;
    table.columns = columns;
    for (const SiteColumn& column : columns) {
        table.rows.addColumn(column.name);
    }
    for (const Row& row : rows) {
        for (const Value& value : row) {
            table.rows.addValue(value ? std::optional<std::string_view>(*value) : std::nullopt);
        }
    }
    return site;
}

const std::vector<SiteColumn> kShippedColumns = {
    {"k", "varchar(3)"}, {"caption", "varchar(20)"}, {"n", "int(2)"}};

TEST(Comparison, TellsRowsAddedMissingAndChangedByKey) {
    struct Case {
        const char* name;
        std::vector<SiteColumn> columns;
        std::vector<Row> rows;
        Verdict::State state;
        std::size_t added, missing, changed;
    };
    const std::vector<Case> cases = {
        {"as shipped, in another order",
         kShippedColumns,
         {{text("3"), text(""), text("0")},
          {text("1"), text("a"), text("1")},
          {text("2"), text("b"), Value()}},
         Verdict::State::AsShipped,
         0,
         0,
         0},
        {"NULL is not the empty text",
         kShippedColumns,
         {{text("1"), text("a"), text("1")},
          {text("2"), text("b"), text("")},
          {text("3"), Value(), text("0")}},
         Verdict::State::Changed,
         0,
         0,
         2},
        {"one added, one missing, one changed",
         kShippedColumns,
         {{text("1"), text("A"), text("1")},
          {text("2"), text("b"), Value()},
          {text("4"), text("d"), text("4")}},
         Verdict::State::Changed,
         1,
         1,
         1},
        {"a column added: rows still compared",
         {{"k", "varchar(3)"}, {"caption", "varchar(20)"}, {"n", "int(2)"}, {"note", "text"}},
         {{text("1"), text("a"), text("1"), text("x")},
          {text("2"), text("b"), Value(), Value()},
          {text("3"), text(""), text("0"), Value()}},
         Verdict::State::OtherColumns,
         0,
         0,
         0},
        {"the key column gone: whole rows",
         {{"caption", "varchar(20)"}, {"n", "int(2)"}},
         {{text("a"), text("1")}, {text("b"), Value()}, {text("b"), Value()}},
         Verdict::State::OtherColumns,
         1,
         1,
         0},
        {"a type changed",
         {{"k", "varchar(3)"}, {"caption", "varchar(20) CHARACTER SET utf8mb4"}, {"n", "int(2)"}},
         {{text("1"), text("a"), text("1")},
          {text("2"), text("b"), Value()},
          {text("3"), text(""), text("0")}},
         Verdict::State::OtherColumns,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        const Verdict verdict = compare({fixture()}, siteOf(c.columns, c.rows));
        ASSERT_EQ(verdict.tables.size(), 1u) << c.name;
        EXPECT_EQ(verdict.state, c.state) << c.name;
        EXPECT_EQ(verdict.tables[0].added, c.added) << c.name;
        EXPECT_EQ(verdict.tables[0].missing, c.missing) << c.name;
        EXPECT_EQ(verdict.tables[0].changed, c.changed) << c.name;
        EXPECT_EQ(verdict.tables[0].rows.size(), c.added + c.missing + c.changed) << c.name;
    }
}

TEST(Comparison, NamesEachChangedColumnWithBothValues) {
    const Verdict verdict =
        compare({fixture()}, siteOf(kShippedColumns, {
                                                         {text("1"), text("A"), text("7")},
                                                         {text("2"), text("b"), Value()},
                                                         {text("3"), text(""), text("0")},
                                                     }));
    ASSERT_EQ(verdict.tables[0].rows.size(), 1u);
    const RowDifference& row = verdict.tables[0].rows[0];
    EXPECT_EQ(row.kind, RowDifference::Kind::Changed);
    EXPECT_EQ(row.key, Row{text("1")});
    ASSERT_EQ(row.changes.size(), 2u);
    EXPECT_EQ(row.changes[0].column, "caption");
    EXPECT_EQ(row.changes[0].shipped, text("a"));
    EXPECT_EQ(row.changes[0].present, text("A"));
    EXPECT_EQ(row.changes[1].column, "n");
}

TEST(Comparison, StatesFollowTheirPrecedenceAndExitCodes) {
    const std::vector<Row> asShipped = {{text("1"), text("a"), text("1")},
                                        {text("2"), text("b"), Value()},
                                        {text("3"), text(""), text("0")}};
    struct Case {
        const char* name;
        void (*edit)(SiteReading&);
        Verdict::State state;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"untouched", [](SiteReading&) {}, Verdict::State::AsShipped, 0},
        {"marker", [](SiteReading& s) { s.marker = SiteReading::Marker::Ours; },
         Verdict::State::Unfinished, 1},
        {"lock over marker",
         [](SiteReading& s) {
             s.marker = SiteReading::Marker::Ours;
             s.lockHolder = held(18);
         },
         Verdict::State::InProgress, 1},
        {"a cluster's lock row",
         [](SiteReading& s) {
             s.lockRows.push_back({"n1:3306", "5", "'r'@'h'", "t"});
         },
         Verdict::State::InProgress, 1},
        {"missing table",
         [](SiteReading& s) { s.tables[0].presence = SiteTable::Presence::Missing; },
         Verdict::State::Missing, 1},
        {"refused read, over everything",
         [](SiteReading& s) {
             s.tables[0].presence = SiteTable::Presence::Refused;
             s.lockHolder = held(18);
         },
         Verdict::State::Incomplete, 2},
        {"a marker that cannot be seen",
         [](SiteReading& s) { s.marker = SiteReading::Marker::Unknown; },
         Verdict::State::Incomplete, 2},
    };
    for (const Case& c : cases) {
        SiteReading site = siteOf(kShippedColumns, asShipped);
        c.edit(site);
        const Verdict verdict = compare({fixture()}, std::move(site));
        EXPECT_EQ(verdict.state, c.state) << c.name;
        EXPECT_EQ(exitCodeOf(verdict.state), c.exitCode) << c.name;
    }
}

TEST(ShownValue, ShowsChineseAsChineseAndEveryOtherByteUnambiguously) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {test::utf8ToGbk("住院医生"), "住院医生"},
        {"a\\b", "a\\\\b"},
        {"line\nfeed\ttab\r", "line\\nfeed\\ttab\\r"},
        {std::string("\x01\x7F", 2), "\\x01\\x7F"},
        {"\xFF\x80", "\\xFF\\x80"},
        {test::utf8ToGbk("医") + "\xB2", "医\\xB2"}, // a lead byte cut off at the end
        {"\xB2 ", "\\xB2 "},                         // a lead byte without its trail
        {std::string("\0", 1), "\\x00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownValue(c.bytes), c.shown) << test::hexOf(c.bytes);
    }
}

TEST(VerifyCommand, TakesItsOptionsAndRefusesOthers) {
    using Arguments = std::vector<std::string>;
    EXPECT_FALSE(asked(Arguments{}));
    EXPECT_FALSE(asked(Arguments{"--format", "json"}));
    EXPECT_TRUE(asked(Arguments{"--format", "json", "--verify"}));

    const VerifyRequest plain = parseRequest(Arguments{"--verify"});
    EXPECT_EQ(plain.format, Format::Text);
    EXPECT_FALSE(plain.output);
    const VerifyRequest both =
        parseRequest(Arguments{"--verify", "--format=csv", "--output", "报告.csv"});
    EXPECT_EQ(both.format, Format::Csv);
    ASSERT_TRUE(both.output);
    EXPECT_TRUE(both.output->u8string() == u8"报告.csv");
    EXPECT_EQ(parseRequest(Arguments{"--format", "json", "--verify"}).format, Format::Json);

    const std::vector<Arguments> refused = {
        {"--verify", "--format"},
        {"--verify", "--format", "xml"},
        {"--verify", "--output"},
        {"--verify", "--output="},
        {"--verify", "--bogus"},
        {"--verify", "--format=csv", "--format=json"},
        {"--verify", "--output", "a", "--output", "b"},
        {"--verify", "extra"},
    };
    for (const Arguments& arguments : refused) {
        EXPECT_THROW(parseRequest(arguments), std::invalid_argument) << arguments.back();
    }
}

} // namespace
} // namespace qx::verify
