#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The six tables as the setup script makes and fills them, read from the
// script itself: the one statement of what is shipped.
namespace qx::verify {

// A value as the server stores it: the bytes (GBK text in latin1 columns, a
// number as written) or NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct ShippedColumn {
    std::string name;
    std::string type; // as the server lists it: "varchar(6)", "int(2)", "datetime"
};

struct ShippedTable {
    std::string name;
    std::vector<ShippedColumn> columns;
    std::vector<std::size_t> key; // the primary key's columns; empty when it has none
    std::vector<Row> rows;        // in script order, one value per column
};

// Reads the script's CREATE TABLE and INSERT statements as the server reads
// them (bytes as latin1, quotes and backslash escapes), in script order. The
// script is the program's own, so anything it does not expect (a row of
// another width, an INSERT into a table it never made, an unclosed text) is
// refused with std::runtime_error naming the line, never guessed at.
std::vector<ShippedTable> parseShippedTables(std::string_view script);

// The tables of the built-in script.
std::vector<ShippedTable> shippedTables();

} // namespace qx::verify
