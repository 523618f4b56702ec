#pragma once

#include <string>
#include <vector>

// Loading the setup script into the sandbox's database velmora and reading tables back.
namespace qx::test {

// Runs the setup script as the installer does: its lines as the SQL of a query on one
// session, executed once. Leaves whatever velmora holds in place.
void runSetupScript();

// Drops every table of velmora, then runs the setup script.
void installSetupScript();

// A table's columns and rows in primary-key order. Text columns are read as HEX() so the
// stored bytes are compared, not a conversion of them; other values as the server writes
// them, NULL as "NULL".
struct TableContents {
    std::vector<std::string> columns;
    std::vector<bool> isText;
    std::vector<std::vector<std::string>> rows;

    bool operator==(const TableContents&) const = default;
};
TableContents readTable(const std::string& table);

} // namespace qx::test
