// The setup script as the program holds it, checked without a server: its line layout, its
// statements, and that its embedded GBK bytes say exactly what the UTF-8 source says.
#include "CatalogueRuns.h"
#include "ExpectedTables.h"
#include "Gbk.h"
#include "ScriptRows.h"
#include "SetupScript.h"
#include "TMyQuery.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace qx::test {
namespace {

// The static local is built on the first call and then shared, so the tests can hold references
// into it for the whole run.
const std::vector<std::string>& scriptLines() {
    static const std::vector<std::string> lines = setupScriptLines();
    return lines;
}

// substr cuts the count to the text's length, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: for a shorter text the unsigned subtraction would wrap round
// and substr would throw std::out_of_range.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

TEST(SetupScriptLayout, HasNineHundredFiftyLinesEndingWithAnEmptyOne) {
    const auto& lines = scriptLines();
    ASSERT_EQ(lines.size(), 950u);
    EXPECT_EQ(lines.back(), "");
    // An entry must not carry its own line break, because the query joins the entries with CRLF
    // and a break inside one would add a line to the text sent.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << "line " << i + 1;
    }
}

TEST(SetupScriptLayout, StartsWithTheDumpHeader) {
    const auto& lines = scriptLines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "-- MyDAC version: 4.30.0.10");
    EXPECT_EQ(lines[1], "-- MySQL server version: 5.1.55-community");
    EXPECT_EQ(lines[2], "-- MySQL client version: 4.1.3 Direct");
    EXPECT_EQ(lines[3], "-- Script date 2012-12-15 15:23:50");
    // Three characters of "-- ", seventy dashes and one trailing space make the 74 characters
    // checked next.
    EXPECT_EQ(lines[4], "-- " + std::string(70, '-') + " ");
    EXPECT_EQ(lines[4].size(), 74u);
    // The host name may be anything but must not be empty, so only the prefix and a greater length
    // are required.
    EXPECT_TRUE(startsWith(lines[5], "-- Server: ")) << lines[5];
    EXPECT_GT(lines[5].size(), std::string_view("-- Server: ").size()) << "no host name";
    EXPECT_EQ(lines[6], "-- Database: test");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "");
}

TEST(SetupScriptLayout, HoldsTheSixSectionsInOrderWithTheirFixedLines) {
    const auto& lines = scriptLines();
    std::size_t at = 9;
    for (const ExpectedTable& section : kExpectedTables) {
        SCOPED_TRACE(section.name);
        // A failed ASSERT returns only from the lambda, not from the test. That is why each call
        // is wrapped in ASSERT_NO_FATAL_FAILURE, which ends the test once the script runs out of
        // lines. A line that merely differs is reported and the walk goes on.
        const auto expectLine = [&](const std::string& expected) {
            ASSERT_LT(at, lines.size());
            EXPECT_EQ(lines[at], expected) << "line " << at + 1;
            ++at;
        };
        const std::string& t = section.name;
        // The plain literals are wrapped in std::string because a braced list in a range-for needs
        // elements of one type, and the other entries are already strings.
        for (const std::string& line :
             {std::string("-- "), "-- Table structure for table  " + t, std::string("-- "),
              std::string(), "DROP TABLE IF EXISTS " + t + ";"}) {
            ASSERT_NO_FATAL_FAILURE(expectLine(line));
        }
        for (const std::string& line : section.createLines) {
            ASSERT_NO_FATAL_FAILURE(expectLine(line));
        }
        for (const std::string& line :
             {std::string(), std::string("-- "), "-- Dumping data for table " + t,
              std::string("-- "), std::string(), "LOCK TABLES " + t + " WRITE;"}) {
            ASSERT_NO_FATAL_FAILURE(expectLine(line));
        }
        // Each INSERT statement is one head line followed by its rows. With three rows, the first
        // two must end in ")," and the third in ");", so a statement closed too early or too late
        // fails here.
        for (const std::size_t rows : section.rowsPerInsert) {
            ASSERT_NO_FATAL_FAILURE(expectLine("INSERT INTO " + t + " VALUES"));
            for (std::size_t row = 0; row < rows; ++row) {
                ASSERT_LT(at, lines.size());
                const std::string_view line = lines[at];
                EXPECT_TRUE(startsWith(line, "  (")) << "line " << at + 1 << ": " << line;
                EXPECT_TRUE(endsWith(line, row + 1 == rows ? ");" : "),"))
                    << "line " << at + 1 << ": " << line;
                ++at;
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectLine("UNLOCK TABLES;"));
        // For the last section this blank is the empty final line of the script, so the walk
        // should end exactly at lines.size().
        ASSERT_NO_FATAL_FAILURE(expectLine(""));
    }
    EXPECT_EQ(at, lines.size()) << "lines after the roles section";
}

TEST(SetupScriptLayout, HoldsThirtyThreeStatementsOfFiveKinds) {
    std::map<std::string, int> statements;
    int linesEndingAStatement = 0;
    for (const std::string& line : scriptLines()) {
        // No kind is a prefix of another, and "UNLOCK TABLES" does not start with "LOCK TABLES ",
        // so a line counts once at most. UNLOCK has no trailing space because a semicolon follows
        // it directly.
        for (const char* kind :
             {"DROP TABLE ", "CREATE TABLE ", "LOCK TABLES ", "INSERT INTO ", "UNLOCK TABLES"}) {
            if (startsWith(line, kind)) {
                ++statements[kind];
            }
        }
        // Comment lines are left out, so a semicolon ending a comment is not taken for the end of
        // a statement.
        if (!startsWith(line, "--") && endsWith(line, ";")) {
            ++linesEndingAStatement;
        }
    }
    // One of each table statement per table, and the tables' INSERT statements; no other
    // line of the script, comment or data, may look like a statement.
    const int tables = static_cast<int>(kExpectedTables.size());
    int inserts = 0;
    for (const ExpectedTable& table : kExpectedTables) {
        inserts += static_cast<int>(table.rowsPerInsert.size());
    }
    const std::map<std::string, int> expected = {{"DROP TABLE ", tables},
                                                 {"CREATE TABLE ", tables},
                                                 {"LOCK TABLES ", tables},
                                                 {"INSERT INTO ", inserts},
                                                 {"UNLOCK TABLES", tables}};
    EXPECT_EQ(statements, expected);
    // DROP, CREATE, LOCK and UNLOCK end once per table and each INSERT ends on its last row. For
    // six tables that is 4 * 6 = 24, and nine INSERT statements bring it to 33.
    EXPECT_EQ(linesEndingAStatement, 4 * tables + inserts);
}

TEST(SetupScriptLayout, SplitsTheCatalogueIntoFourStatementsAtTheGivenKeys) {
    const std::vector<CatalogueStatement>& expected = kCatalogueStatements;
    std::vector<InsertStatement> catalogue;
    // The loop keeps the returned vector alive until it ends, so its elements can be moved out.
    // The table name is compared before the move, while the statement is still whole.
    for (InsertStatement& statement : insertStatements(scriptLines())) {
        if (statement.table == "qxlist") {
            catalogue.push_back(std::move(statement));
        }
    }
    ASSERT_EQ(catalogue.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("statement " + std::to_string(i + 1));
        const auto& rows = catalogue[i].rows;
        // This has to be an ASSERT: front() and back() below need a statement that holds rows.
        // Values 1 and 2 of a catalogue row are its subsystem number and its S_MODEL, which
        // together form the key.
        ASSERT_EQ(rows.size(), expected[i].rows);
        EXPECT_EQ(rows.front()[1].text, expected[i].firstXtNo);
        EXPECT_EQ(rows.front()[2].text, expected[i].firstModel);
        EXPECT_EQ(rows.back()[1].text, expected[i].lastXtNo);
        EXPECT_EQ(rows.back()[2].text, expected[i].lastModel);
    }
}

TEST(SetupScriptLayout, QuerySendsTextFromTheHeaderToTheLastUnlock) {
    TMyQuery query;
    query.SQL = scriptLines();
    const std::string text = query.Text();
    EXPECT_TRUE(startsWith(text, "-- MyDAC version: 4.30.0.10\r\n")) << text.substr(0, 40);
    EXPECT_TRUE(endsWith(text, ");\r\nUNLOCK TABLES;")) << text.substr(text.size() - 40);
    // The trim drops the break after the last UNLOCK and the empty 950th line, nothing else.
    std::string expected;
    // Of the 950 lines the empty last one is skipped, and the last of the remaining 949 gets no
    // break. That leaves 948 breaks, the number counted below.
    for (std::size_t i = 0; i + 1 < scriptLines().size(); ++i) {
        expected += scriptLines()[i] + (i + 2 < scriptLines().size() ? "\r\n" : "");
    }
    EXPECT_TRUE(text == expected);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 948);
}

TEST(SetupScriptEncoding, EmbeddedBytesDecodeToTheUtf8Source) {
    std::string embedded;
    // Every line gets an LF, the empty last one too, so the source must end with the LF of its
    // last UNLOCK line and one more for the empty line.
    for (const std::string& line : scriptLines()) {
        embedded += line;
        embedded += '\n';
    }
    const std::string source = readSourceScript();
    const std::string decoded = gbkToUtf8(embedded);
    // The sizes are compared separately because the equality check below reports only that the
    // texts differ, while this one prints both lengths.
    EXPECT_EQ(decoded.size(), source.size());
    EXPECT_TRUE(decoded == source) << "the embedded script differs from src/script/setup.sql";
    EXPECT_GT(embedded.size(), 0u);
    // Decoding alone would not notice a script that is pure ASCII, since its bytes are the same in
    // both encodings. The inequality shows that there is something to decode.
    EXPECT_NE(embedded, source) << "the embedded script is not GBK";
}

// The server reads the GBK bytes as latin1. Reading them the same way must give, after
// decoding, exactly the values of the UTF-8 source; a GBK character with a backslash or quote
// as its second byte would split or swallow a value here, as it would on the server.
TEST(SetupScriptEncoding, EveryLiteralReadsAsLatin1ToItsGbkText) {
    const auto gbkStatements = insertStatements(scriptLines());
    const auto sourceStatements = insertStatements(splitLines(readSourceScript()));
    ASSERT_EQ(gbkStatements.size(), sourceStatements.size());
    std::size_t escapes = 0;
    for (std::size_t s = 0; s < gbkStatements.size(); ++s) {
        const auto& gbk = gbkStatements[s];
        const auto& source = sourceStatements[s];
        ASSERT_EQ(gbk.rows.size(), source.rows.size()) << gbk.table;
        escapes += gbk.backslashEscapes;
        for (std::size_t r = 0; r < gbk.rows.size(); ++r) {
            ASSERT_EQ(gbk.rows[r].size(), source.rows[r].size())
                << gbk.table << " line " << gbk.firstLine + r + 2;
            for (std::size_t c = 0; c < gbk.rows[r].size(); ++c) {
                // Only the text of the copy is decoded. The kind stays as parsed, so a NULL on one
                // side and an empty text on the other still count as a difference.
                SqlValue decoded = gbk.rows[r][c];
                decoded.text = gbkToUtf8(decoded.text);
                EXPECT_EQ(decoded, source.rows[r][c])
                    << gbk.table << " line " << gbk.firstLine + r + 2 << " value " << c + 1;
            }
        }
    }
    EXPECT_EQ(escapes, 2u) << "the \\n escape belongs to the two rows of one group caption";
}

TEST(SetupScriptEncoding, OnlyTheGroupCaptionOfSubsystem20Group26HoldsABackslash) {
    std::size_t backslashes = 0;
    // Raw bytes are counted over all lines, comments included. The second byte of a GBK character
    // can have the value of a backslash, so such a character anywhere would push the count above
    // two.
    for (const std::string& line : scriptLines()) {
        backslashes += static_cast<std::size_t>(std::count(line.begin(), line.end(), '\\'));
    }
    EXPECT_EQ(backslashes, 2u);
    for (const InsertStatement& statement : insertStatements(scriptLines())) {
        for (const SqlRow& row : statement.rows) {
            for (const SqlValue& value : row) {
                // The parser has already turned the escape into a real line feed, so the value is
                // found by that byte and not by a backslash.
                if (value.text.find('\n') == std::string::npos) {
                    continue;
                }
                ASSERT_EQ(statement.table, "qxlist");
                EXPECT_EQ(row[1].text, "20");
                EXPECT_EQ(row[8].text, "26");
                // value refers to an element of row itself, so equal addresses prove which column
                // it is, even if another column held the same text.
                EXPECT_EQ(&value, &row[9]) << "the line feed belongs in S_NAME";
                EXPECT_EQ(gbkToUtf8(value.text), "卫生监督协\n管");
            }
        }
    }
}

std::map<std::string, std::vector<SqlRow>> sourceRowsByTable() {
    std::map<std::string, std::vector<SqlRow>> tables;
    for (InsertStatement& statement : insertStatements(splitLines(readSourceScript()))) {
        // The first statement of a table creates its entry and later ones append to it, so the
        // four catalogue statements become one list in script order.
        auto& rows = tables[statement.table];
        rows.insert(rows.end(), statement.rows.begin(), statement.rows.end());
    }
    return tables;
}

bool holdsChinese(std::string_view utf8) {
    // In UTF-8 both the lead and the following bytes of a character outside ASCII are 0x80 or
    // above. The cast is needed because char may be signed, and such bytes would then be negative.
    return std::any_of(utf8.begin(), utf8.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
}

// The texts the installer's authors chose: subsystem names and function captions must be
// real Chinese names that fit their latin1 columns as GBK bytes.
TEST(SetupScriptContent, SubsystemNamesAreDistinctChineseNamesThatFit) {
    // at() returns a reference into a temporary map that is gone after this statement. Plain auto
    // copies the rows; a reference here would dangle.
    const auto rows = sourceRowsByTable().at("qx_subsystem");
    ASSERT_EQ(rows.size(), expectedTable("qx_subsystem").rows());
    std::set<std::string> names;
    for (const SqlRow& row : rows) {
        const SqlValue& name = row[1];
        ASSERT_EQ(name.kind, SqlValue::Kind::Text) << row[0].text;
        EXPECT_TRUE(holdsChinese(name.text)) << row[0].text;
        // The limit is in GBK bytes, not characters: 40 bytes hold twenty Chinese characters.
        EXPECT_LE(utf8ToGbk(name.text).size(), 40u) << name.text;
        EXPECT_TRUE(names.insert(name.text).second) << "twice: " << name.text;
    }
}

TEST(SetupScriptContent, FunctionCaptionsAreChineseFitAndDifferWithinTheirSubsystem) {
    const auto rows = sourceRowsByTable().at("qxlist");
    ASSERT_EQ(rows.size(), expectedTable("qxlist").rows());
    // One set per subsystem, so the same caption may appear in two subsystems but not twice in
    // one.
    std::map<std::string, std::set<std::string>> captions;
    std::size_t authored = 0;
    for (const SqlRow& row : rows) {
        const std::string& xtNo = row[1].text;
        const SqlValue& caption = row[3];
        ASSERT_EQ(caption.kind, SqlValue::Kind::Text) << xtNo << " " << row[2].text;
        EXPECT_TRUE(holdsChinese(caption.text)) << xtNo << " " << row[2].text;
        EXPECT_LE(utf8ToGbk(caption.text).size(), 30u) << caption.text;
        EXPECT_EQ(caption.text.find_first_of(" \t\n'\\"), std::string::npos) << caption.text;
        EXPECT_TRUE(captions[xtNo].insert(caption.text).second)
            << "twice in subsystem " << xtNo << ": " << caption.text;
        authored += xtNo == "12" ? 0 : 1;
    }
    // Rows outside subsystem 12 are counted, so this holds only if subsystem 12 has exactly as
    // many rows as kRecordFunctions.
    EXPECT_EQ(authored, rows.size() - kRecordFunctions.size());
}

// Chinese characters of a caption: the code points outside ASCII (every one of them in these
// captions is a Chinese character, two bytes in GBK and three in UTF-8). ASCII digits and
// letters are not counted; the byte checks below cover them.
std::size_t chineseCharacters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        // A UTF-8 character outside ASCII has one lead byte of the form 11xxxxxx, and its other
        // bytes are 10xxxxxx. 卫 is E5 8D AB: masked with C0 they give C0, 80 and 80, so it counts
        // once. ASCII bytes mask to 00 or 40 and do not count.
        return (static_cast<unsigned char>(byte) & 0xC0) == 0xC0;
    }));
}

// S_DESC is varchar(30) in latin1: 30 bytes, so 15 Chinese characters in GBK but only 10 in
// UTF-8. The widest caption has 14 characters, and 20 have 11 to 14, so the catalogue only
// fits when the script is sent as GBK: these are the captions that prove the encoding.
TEST(SetupScriptContent, TwentyCaptionsFitTheirColumnOnlyInGbkTheWidestWithFourteenCharacters) {
    constexpr std::size_t kColumnBytes = 30;
    constexpr std::size_t kWidest = 14;
    constexpr std::size_t kLongCaptions = 20;
    std::size_t widest = 0;
    std::vector<std::string> longCaptions, tooWideInUtf8;
    const auto rows = sourceRowsByTable().at("qxlist");
    for (const SqlRow& row : rows) {
        const std::string& caption = row[3].text;
        const std::string gbk = utf8ToGbk(caption);
        const std::size_t characters = chineseCharacters(caption);
        widest = std::max(widest, characters);
        // 30 / 3 = 10, so eleven characters already need 33 bytes in UTF-8. In GBK the widest,
        // with fourteen, takes 28 and still fits. The size check inside fails when a long caption
        // also holds ASCII, which would add single bytes.
        if (characters > kColumnBytes / 3) {
            longCaptions.push_back(caption);
            EXPECT_EQ(gbk.size(), 2 * characters) << caption << " mixes in ASCII";
        }
        if (caption.size() > kColumnBytes) {
            tooWideInUtf8.push_back(caption);
        }
        EXPECT_LE(gbk.size(), kColumnBytes) << caption;
        EXPECT_EQ(gbk.find_first_of("\\'"), std::string::npos) << caption;
    }
    EXPECT_EQ(widest, kWidest);
    EXPECT_EQ(longCaptions.size(), kLongCaptions);
    // Both lists are filled in row order and can be compared directly. Ten Chinese characters and
    // one digit take 31 bytes: such a caption would enter the second list but not the first.
    EXPECT_EQ(tooWideInUtf8, longCaptions) << "a caption over 30 UTF-8 bytes by its ASCII";
}

} // namespace
} // namespace qx::test
