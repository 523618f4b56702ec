#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads the row statements of the setup script the way the server does: bytes taken one by
// one as latin1, a quote opening and closing a text, a backslash escaping the next byte.
// The same reader serves the UTF-8 source and the embedded GBK lines, so a GBK character
// whose second byte is a backslash or a quote shows up as a difference between the two.
namespace qx::test {

struct SqlValue {
    enum class Kind { Null, Number, Text };
    Kind kind = Kind::Null;
    std::string text; // the number as written, or the text with its escapes resolved

    bool operator==(const SqlValue&) const = default;
};

using SqlRow = std::vector<SqlValue>;

struct InsertStatement {
    std::string table;
    std::size_t firstLine = 0; // index of the "INSERT INTO ... VALUES" line
    std::vector<SqlRow> rows;
    std::size_t backslashEscapes = 0; // escapes met inside the statement's texts
};

// One row line: two spaces, the parenthesised values, then "," or ";". Throws
// std::runtime_error on anything else, on an escape other than \n, and on a text that
// leaves the line unbalanced.
SqlRow parseRowLine(std::string_view line, std::size_t* backslashEscapes = nullptr);

// Every INSERT statement of the script, in order.
std::vector<InsertStatement> insertStatements(const std::vector<std::string>& lines);

// The script's UTF-8 source as the repository holds it.
std::string readSourceScript();

// Splits at LF; the text must end with LF, which closes the last line.
std::vector<std::string> splitLines(std::string_view text);

} // namespace qx::test
