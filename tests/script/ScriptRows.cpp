/*
 * Reads the setup script back into rows, so tests can compare its contents with expected data. The
 * text goes from readSourceScript through splitLines to insertStatements, which gathers each
 * INSERT and hands its row lines to parseRowLine. The parser accepts just the one layout the
 * script uses and throws on anything else, so a stray change of format is reported rather than
 * misread.
 */
#include "ScriptRows.h"

#include "Sandbox.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qx::test {
namespace {

[[noreturn]] void malformed(std::string_view line, const std::string& why) {
    throw std::runtime_error("row line " + why + ": " + std::string(line));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Adds to *backslashEscapes and does not reset it, so one counter can run over many rows; null
// means no count is wanted.
SqlRow parseRowLine(std::string_view line, std::size_t* backslashEscapes) {
    if (!startsWith(line, "  (")) {
        malformed(line, "does not start with two spaces and '('");
    }
    if (line.size() < 5 ||
        (line.substr(line.size() - 2) != ")," && line.substr(line.size() - 2) != ");")) {
        malformed(line, "does not end with ')' and ',' or ';'");
    }
    // Drops the three opening and two closing characters: "  (1, 'a')," has 11, which leaves the 6
    // of "1, 'a'".
    const std::string_view body = line.substr(3, line.size() - 5);
    SqlRow row;
    std::size_t at = 0;
    while (true) {
        SqlValue value;
        if (at < body.size() && body[at] == '\'') {
            value.kind = SqlValue::Kind::Text;
            ++at;
            // A doubled quote is not an escape here: the first one closes the text, and the second
            // then fails the separator check.
            while (at < body.size() && body[at] != '\'') {
                if (body[at] == '\\') {
                    if (at + 1 >= body.size() || body[at + 1] != 'n') {
                        malformed(line, "holds a backslash escape other than \\n");
                    }
                    if (backslashEscapes != nullptr) {
                        ++*backslashEscapes;
                    }
                    value.text += '\n';
                    at += 2;
                } else {
                    value.text += body[at++];
                }
            }
            if (at >= body.size()) {
                malformed(line, "holds an unterminated text");
            }
            ++at;
        } else {
            // A bare value runs to the next ", " or the end of the body. An empty one is refused
            // below, which also rules out "()" and a trailing separator.
            const std::size_t end = body.find(", ", at);
            const std::string_view token =
                body.substr(at, end == std::string_view::npos ? end : end - at);
            if (token == "NULL") {
                value.kind = SqlValue::Kind::Null;
            } else if (!token.empty() && token.find_first_not_of("0123456789") == token.npos) {
                value.kind = SqlValue::Kind::Number;
                value.text = std::string(token);
            } else {
                malformed(line, "holds a bare value that is neither NULL nor a number");
            }
            at += token.size();
        }
        row.push_back(std::move(value));
        if (at == body.size()) {
            return row;
        }
        if (body.substr(at, 2) != ", ") {
            malformed(line, "does not separate its values with \", \"");
        }
        at += 2;
    }
}

std::vector<InsertStatement> insertStatements(const std::vector<std::string>& lines) {
    static constexpr std::string_view kInsert = "INSERT INTO ";
    static constexpr std::string_view kValues = " VALUES";
    std::vector<InsertStatement> statements;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (!startsWith(line, kInsert)) {
            continue;
        }
        // Using <= demands at least one character of table name between the two fixed parts.
        if (line.size() <= kInsert.size() + kValues.size() ||
            line.substr(line.size() - kValues.size()) != kValues) {
            throw std::runtime_error("INSERT line without VALUES: " + std::string(line));
        }
        InsertStatement statement;
        statement.table =
            std::string(line.substr(kInsert.size(), line.size() - kInsert.size() - kValues.size()));
        statement.firstLine = index;
        // Row lines follow until the one that ends the statement with ';'.
        while (++index < lines.size()) {
            statement.rows.push_back(parseRowLine(lines[index], &statement.backslashEscapes));
            // parseRowLine has already thrown on a line too short to be a row, so back() has a
            // character to look at.
            if (lines[index].back() == ';') {
                break;
            }
        }
        // Reached with index at the end only if no row closed the statement; after a break it
        // still names the last row, and the for loop steps past it.
        if (index == lines.size()) {
            throw std::runtime_error("INSERT INTO " + statement.table + " never ends");
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

std::string readSourceScript() {
    // Binary mode keeps the bytes exactly as stored.
    const auto path = sourceDir() / "src" / "script" / "setup.sql";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> splitLines(std::string_view text) {
    // With this guaranteed, the find below always succeeds. "a\n\nb\n" gives three lines, the
    // middle one empty, and no extra line at the end.
    if (text.empty() || text.back() != '\n') {
        throw std::runtime_error("text does not end with a line feed");
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace qx::test
