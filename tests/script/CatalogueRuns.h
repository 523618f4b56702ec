#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The function catalogue and role rights the installer must load, written down from the
// catalogue's key list by hand and independently of the script, so the two can be compared.
namespace qx::test {

// One run of consecutive catalogue rows sharing group and group caption. Codes are
// "first-last" ranges and single codes separated by ", "; flags are four characters
// (S_ADD, S_MODIFY, S_DEL, S_BROWSE): Y and N the text, '-' NULL, 'e' the empty text.
// otherFlags lists "code flags" pairs, separated by ", ", for rows that differ from flags.
struct CatalogueRun {
    const char* xtNo;
    const char* codes;
    int group;
    const char* groupName; // UTF-8
    const char* flags;
    const char* otherFlags;
};

struct CatalogueRow {
    std::string xtNo;
    std::string model;
    int group = 0;
    std::string groupName; // UTF-8
    std::string flags;

    bool operator==(const CatalogueRow&) const = default;
};

extern const std::vector<CatalogueRun> kCatalogueRuns;

// The runs expanded to one row per function, in the table's order.
std::vector<CatalogueRow> catalogueRows();

// Functions of the medical-record subsystem '12' with their captions (UTF-8).
struct RecordFunction {
    const char* model;
    const char* caption;
    const char* rights[6]; // flags of roles '10' to '15'
};
extern const std::vector<RecordFunction> kRecordFunctions;

extern const std::vector<std::string> kRoleCodes;

// Functions per subsystem of the catalogue, in code order: a count kept apart from the runs,
// so a run written down wrong shows up as a wrong count.
extern const std::vector<std::pair<std::string, std::size_t>> kFunctionsPerSubsystem;

} // namespace qx::test
