#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The six tables as the installer must create and fill them, written down by hand from the
// data model and independently of the script, so that both the script's text and the tables
// the server made of it can be compared with one statement of what they should be.
namespace qx::test {

struct ExpectedTable {
    std::string name;
    // The CREATE TABLE statement line by line, exactly as the script writes it.
    std::vector<std::string> createLines;
    // Rows of each INSERT statement, in script order.
    std::vector<std::size_t> rowsPerInsert;

    std::size_t rows() const;
};

// In script order.
extern const std::vector<ExpectedTable> kExpectedTables;

const ExpectedTable& expectedTable(std::string_view name);

// The catalogue's INSERT statements, split by row position: rows and first and last key.
struct CatalogueStatement {
    std::size_t rows;
    std::string firstXtNo, firstModel, lastXtNo, lastModel;
};
extern const std::vector<CatalogueStatement> kCatalogueStatements;

} // namespace qx::test
