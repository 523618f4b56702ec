/*
 * Turns the setup script's text into tables with columns, key positions and rows.
 * parseShippedTables looks for lines that open a CREATE TABLE or an INSERT and hands over to
 * readCreateTable or readInsert, which take further lines from the same ScriptLines until their
 * statement ends. The shared reader keeps the position and the line number, so a refusal at any
 * depth names the line last read. A table must be made before its rows are inserted, and its
 * columns must be listed before the key that names them.
 */
#include "ShippedTables.h"

#include "EmbeddedScript.h"

#include <algorithm>
#include <stdexcept>

namespace qx::verify {
namespace {

// Walks the script line by line without copying: each line is a view into the script, which must
// outlive it.
class ScriptLines {
public:
    explicit ScriptLines(std::string_view script) : script_(script) {}

    bool next(std::string_view& line) {
        if (at_ >= script_.size()) {
            return false;
        }
        // A last line without a line feed ends at the script's size. A script that ends in a line
        // feed gives no extra empty line, because at_ then equals the size.
        const std::size_t end = std::min(script_.find('\n', at_), script_.size());
        line = script_.substr(at_, end - at_);
        // Drops the CR of a CRLF ending, so tests on the end of a line work for both kinds of line
        // ending.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        at_ = end + 1;
        ++number_;
        return true;
    }

    // Marked noreturn because the parsers rely on it: after a refused check they go on to use the
    // text or iterator that failed it.
    [[noreturn]] void refuse(const std::string& why) const {
        throw std::runtime_error(std::string("setup script line ") + std::to_string(number_) +
                                 ": " + why);
    }

private:
    std::string_view script_;
    std::size_t at_ = 0;
    std::size_t number_ = 0;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// `name` at the start of text; the rest of text follows it.
std::string quotedName(std::string_view& text, const ScriptLines& lines) {
    if (text.empty() || text.front() != '`') {
        lines.refuse("a name in backquotes was expected");
    }
    const std::size_t end = text.find('`', 1);
    if (end == std::string_view::npos) {
        lines.refuse("a name's backquote is not closed");
    }
    std::string name(text.substr(1, end - 1));
    // The caller's view moves past the closing backquote: `id` int(2) yields id and leaves "
    // int(2)", with its leading space.
    text.remove_prefix(end + 1);
    return name;
}

char unescaped(char escaped) {
    // The server's escapes; any other escaped byte stands for itself.
    switch (escaped) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case '0':
        return '\0';
    case 'b':
        return '\b';
    case 'Z':
        return '\x1A';
    default:
        // Covers the escaped quote and the escaped backslash, which simply lose the backslash in
        // front.
        return escaped;
    }
}

// One parenthesised row: 'text', NULL or a number, separated by commas.
Row parseRow(std::string_view text, const ScriptLines& lines) {
    // Walks the bytes once, with at on the next unread one. For (1, 'it''s', NULL) it yields 1,
    // it's and a NULL. The caller has already removed the comma or semicolon after the closing
    // bracket.
    Row row;
    std::size_t at = 1; // past '('
    for (;;) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        if (at >= text.size()) {
            lines.refuse("a row ends inside its values");
        }
        if (text[at] == '\'') {
            std::string value;
            for (++at;; ++at) {
                if (at >= text.size()) {
                    lines.refuse("a text is not closed on its line");
                }
                // Tested before the quote, so an escaped quote does not end the text. The scan
                // goes byte by byte as latin1: a 0x5C is an escape even where GBK would take it as
                // the second half of a character, and a GBK-aware scan would read other values
                // than the server does.
                if (text[at] == '\\' && at + 1 < text.size()) {
                    // The index moves to the escaped byte here, and the loop's own step then
                    // passes it.
                    value += unescaped(text[++at]);
                } else if (text[at] == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
                    value += '\'';
                    ++at;
                } else if (text[at] == '\'') {
                    ++at;
                    break;
                } else {
                    value += text[at];
                }
            }
            row.emplace_back(std::move(value));
        } else {
            // An unquoted value runs to the next comma or closing bracket. An empty one, as in ()
            // or (1,), matches neither test below and is refused.
            const std::size_t end = text.find_first_of(",)", at);
            if (end == std::string_view::npos) {
                lines.refuse("a row ends inside its values");
            }
            const std::string_view token = trimmed(text.substr(at, end - at));
            if (token == "NULL") {
                row.emplace_back(std::nullopt);
            } else if (!token.empty() &&
                       token.find_first_not_of("-0123456789.") == std::string_view::npos) {
                // Kept as written, not converted: 1.50 stays 1.50.
                row.emplace_back(std::string(token));
            } else {
                lines.refuse("a value is neither a text, a number nor NULL");
            }
            // Stops on the delimiter itself, which the checks after this branch still have to see.
            at = end;
        }
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        if (at < text.size() && text[at] == ')') {
            return row;
        }
        if (at >= text.size() || text[at] != ',') {
            lines.refuse("values are not separated by commas");
        }
        ++at;
    }
}

void readCreateTable(std::string_view head, ScriptLines& lines, std::vector<ShippedTable>& tables) {
    ShippedTable table;
    table.name = quotedName(head, lines);
    // Table names must be unique, since readInsert takes the first table that matches.
    if (std::any_of(tables.begin(), tables.end(),
                    [&](const ShippedTable& made) { return made.name == table.name; })) {
        lines.refuse(std::string("table ") + table.name + " is made twice");
    }
    std::string_view line;
    while (lines.next(line)) {
        std::string_view text = trimmed(line);
        if (text.starts_with(")")) {
            tables.push_back(std::move(table));
            return;
        }
        // Lines that start neither with a backquote nor with PRIMARY KEY, such as other indexes,
        // are passed over.
        if (text.starts_with("`")) {
            ShippedColumn column;
            column.name = quotedName(text, lines);
            text = trimmed(text);
            // The type ends at the first space or comma: int(2) NOT NULL, gives int(2). If neither
            // follows, the rest of the line is the type.
            column.type = std::string(text.substr(0, text.find_first_of(" ,")));
            if (column.type.empty()) {
                lines.refuse(std::string("column ") + column.name + " has no type");
            }
            table.columns.push_back(std::move(column));
        } else if (text.starts_with("PRIMARY KEY (")) {
            text.remove_prefix(std::string_view("PRIMARY KEY (").size());
            for (;;) {
                const std::string name = quotedName(text, lines);
                // The key is stored as positions in table.columns, in the order the key names
                // them. With columns a, b, c, a key on (`c`,`a`) becomes 2, 0.
                const auto found =
                    std::find_if(table.columns.begin(), table.columns.end(),
                                 [&](const ShippedColumn& column) { return column.name == name; });
                if (found == table.columns.end()) {
                    lines.refuse(std::string("the primary key names no column ") + name);
                }
                table.key.push_back(static_cast<std::size_t>(found - table.columns.begin()));
                if (text.empty() || text.front() != ',') {
                    break;
                }
                text.remove_prefix(1);
            }
        }
    }
    lines.refuse(std::string("CREATE TABLE ") + table.name + " never ends");
}

void readInsert(std::string_view name, ScriptLines& lines, std::vector<ShippedTable>& tables) {
    // The iterator stays valid for the whole statement because nothing is added to tables until
    // this returns.
    const auto table = std::find_if(tables.begin(), tables.end(),
                                    [&](const ShippedTable& made) { return made.name == name; });
    if (table == tables.end()) {
        lines.refuse(std::string("rows for table ") + std::string(name) +
                     ", which the script never made");
    }
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view text = trimmed(line);
        // Each row must stand on a line of its own and end in "),", or in ");" for the last one. A
        // blank line inside the statement is refused.
        if (!text.starts_with("(") || text.size() < 2 ||
            (!text.ends_with("),") && !text.ends_with(");"))) {
            lines.refuse("a row line was expected");
        }
        Row row = parseRow(text.substr(0, text.size() - 1), lines);
        // Holds every row to one value per column, so code that reads rows by column position
        // stays within them.
        if (row.size() != table->columns.size()) {
            lines.refuse(std::string("a row of ") + std::to_string(row.size()) + " values for " +
                         std::to_string(table->columns.size()) + " columns");
        }
        // A second INSERT for the same table adds to the rows already there.
        table->rows.push_back(std::move(row));
        if (text.back() == ';') {
            return;
        }
    }
    lines.refuse(std::string("INSERT INTO ") + std::string(name) + " never ends");
}

} // namespace

std::vector<ShippedTable> parseShippedTables(std::string_view script) {
    static constexpr std::string_view kCreate = "CREATE TABLE ";
    static constexpr std::string_view kInsert = "INSERT INTO ";
    static constexpr std::string_view kValues = " VALUES";
    std::vector<ShippedTable> tables;
    ScriptLines lines(script);
    std::string_view line;
    while (lines.next(line)) {
        // The line is not trimmed, so a statement must start in the first column; other lines are
        // skipped.
        if (line.starts_with(kCreate)) {
            readCreateTable(line.substr(kCreate.size()), lines, tables);
        } else if (line.starts_with(kInsert)) {
            std::string_view rest = line.substr(kInsert.size());
            if (!rest.ends_with(kValues)) {
                lines.refuse("an INSERT without VALUES at the end of its line");
            }
            rest.remove_suffix(kValues.size());
            // The name is compared as it stands, so INSERT must write it without backquotes, while
            // CREATE TABLE requires them. A column list would become part of the name and be
            // refused as an unknown table.
            readInsert(trimmed(rest), lines, tables);
        }
    }
    return tables;
}

std::vector<ShippedTable> shippedTables() {
    // The script is parsed anew on each call. The tables own copies of their text, so they do not
    // depend on the embedded bytes afterwards.
    return parseShippedTables(std::string_view(
        reinterpret_cast<const char*>(detail::setupScriptGbk), detail::setupScriptGbkSize));
}

} // namespace qx::verify
