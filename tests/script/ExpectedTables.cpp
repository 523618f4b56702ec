/*
 * Holds the expected schema and row counts as constants filled at program start, and finds a table
 * by name. Five tables have a single INSERT whose row count is written out; qxlist takes its
 * counts from kCatalogueStatements, so the split of the catalogue is stated in one place. Tests
 * can compare the script statement by statement through rowsPerInsert, or a loaded table as a
 * whole through rows().
 */
#include "ExpectedTables.h"

#include <numeric>
#include <stdexcept>

namespace qx::test {

// The split goes by row position, not by subsystem: the second statement ends inside subsystem 15
// at 120102 and the third goes on at 120103. Moving a row across a boundary changes the count and
// edge key of both neighbours. The four counts add up to 595.
const std::vector<CatalogueStatement> kCatalogueStatements = {
    {168, "01", "1001", "09", "4006"},
    {162, "10", "1001", "15", "120102"},
    {164, "15", "120103", "20", "1902"},
    {101, "20", "2001", "25", "5008"},
};

namespace {

// Runs while kExpectedTables is being initialised. That works because kCatalogueStatements is
// defined earlier in the same file and so is filled first; keep that order.
std::vector<std::size_t> catalogueRowsPerInsert() {
    std::vector<std::size_t> rows;
    for (const CatalogueStatement& statement : kCatalogueStatements) {
        rows.push_back(statement.rows);
    }
    return rows;
}

} // namespace

// The last member of an entry lists rows per INSERT, so {24} means one statement with 24 rows, not
// 24 statements.
const std::vector<ExpectedTable> kExpectedTables = {
    {"qx_right",
     {"CREATE TABLE `qx_right` (", "  `docid` varchar(6) NOT NULL,",
      "  `roleid` varchar(3) NOT NULL,", "  `selectjs` tinyint(1) DEFAULT '0',",
      "  `updateby` varchar(20) DEFAULT NULL,", "  `version` int(2) DEFAULT NULL,",
      "  `updatedate` datetime DEFAULT NULL,", "  PRIMARY KEY (`docid`,`roleid`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     {24}},
    {"qx_rolessubsys",
     {"CREATE TABLE `qx_rolessubsys` (", "  `roleid` varchar(6) NOT NULL,",
      "  `xt_no` varchar(2) NOT NULL,", "  `selext` tinyint(1) DEFAULT '0',",
      "  `updateby` varchar(20) DEFAULT NULL,", "  `version` int(2) DEFAULT NULL,",
      "  `updatedate` datetime DEFAULT NULL,", "  PRIMARY KEY (`roleid`,`xt_no`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     {6}},
    {"qx_subsystem",
     {"CREATE TABLE `qx_subsystem` (", "  `xt_no` varchar(2) NOT NULL,",
      "  `xt_name` varchar(40) DEFAULT NULL,", "  `xt_memo` varchar(50) DEFAULT NULL,",
      "  `uactive` tinyint(1) DEFAULT '1',", "  `updateby` varchar(20) DEFAULT NULL,",
      "  `version` int(2) DEFAULT NULL,", "  `updatedate` datetime DEFAULT NULL,",
      "  PRIMARY KEY (`xt_no`)", ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     {19}},
    {"qxlist",
     {"CREATE TABLE `qxlist` (", "  `roleid` varchar(6) DEFAULT NULL,",
      "  `xt_no` varchar(6) NOT NULL,", "  `S_MODEL` varchar(20) NOT NULL,",
      "  `S_DESC` varchar(30) DEFAULT NULL,", "  `S_ADD` varchar(1) DEFAULT NULL,",
      "  `S_MODIFY` varchar(1) DEFAULT NULL,", "  `S_DEL` varchar(1) DEFAULT NULL,",
      "  `S_BROWSE` varchar(1) DEFAULT NULL,", "  `S_CLASS` int(10) DEFAULT NULL,",
      "  `S_NAME` varchar(40) DEFAULT NULL,", "  `updateby` varchar(20) DEFAULT NULL,",
      "  `version` int(2) DEFAULT NULL,", "  `updatedate` datetime DEFAULT NULL,",
      "  PRIMARY KEY (`xt_no`,`S_MODEL`)", ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     catalogueRowsPerInsert()},
    {"qxroles",
     {"CREATE TABLE `qxroles` (", "  `roleid` varchar(6) NOT NULL,",
      "  `xt_no` varchar(6) NOT NULL,", "  `S_MODEL` varchar(20) NOT NULL,",
      "  `S_DESC` varchar(30) DEFAULT NULL,", "  `S_ADD` varchar(1) DEFAULT NULL,",
      "  `S_MODIFY` varchar(1) DEFAULT NULL,", "  `S_DEL` varchar(1) DEFAULT NULL,",
      "  `S_BROWSE` varchar(1) DEFAULT NULL,", "  `S_CLASS` int(10) DEFAULT NULL,",
      "  `S_NAME` varchar(40) DEFAULT NULL,", "  `updateby` varchar(20) DEFAULT NULL,",
      "  `version` int(2) DEFAULT NULL,", "  `updatedate` datetime DEFAULT NULL,",
      "  PRIMARY KEY (`roleid`,`xt_no`,`S_MODEL`),", "  KEY `roleid` (`S_MODEL`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     {132}},
    {"roles",
     {"CREATE TABLE `roles` (", "  `roleid` varchar(3) NOT NULL,",
      "  `RoleName` varchar(20) NOT NULL,", "  `ReMark` varchar(100) DEFAULT NULL,",
      "  `updateby` varchar(20) DEFAULT NULL,", "  `version` int(2) DEFAULT NULL,",
      "  `updatedate` datetime DEFAULT NULL,", "  PRIMARY KEY (`roleid`),",
      "  UNIQUE KEY `PK_Roles_RoleI` (`roleid`),", "  UNIQUE KEY `UI_PrivRole_01` (`RoleName`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=latin1;"},
     {6}},
};

std::size_t ExpectedTable::rows() const {
    // The std::size_t start value makes the sum run in that type; a plain 0 would add up in int.
    return std::accumulate(rowsPerInsert.begin(), rowsPerInsert.end(), std::size_t{0});
}

// The match is exact, including case. The reference points into a constant that lives as long as
// the program, so callers may keep it, but a static initialiser in another file could run before
// the table is filled.
const ExpectedTable& expectedTable(std::string_view name) {
    for (const ExpectedTable& table : kExpectedTables) {
        if (table.name == name) {
            return table;
        }
    }
    // A misspelt name in a test stops it here instead of comparing against an empty table.
    throw std::logic_error("no expected table " + std::string(name));
}

} // namespace qx::test
