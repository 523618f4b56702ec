// The verify mode's readers and writers of untrusted bytes. The input up to
// its first NUL is a setup script: it parses, each row as wide as its table
// with a key of its own columns, or is refused with std::runtime_error. The
// rest is a site's qxroles, values split at 0x01, rows at 0x02, a lone 0x03
// standing for NULL: compared with the shipped tables, the counts add up and
// every report is UTF-8 whatever the bytes (GBK or not).

#include "Comparison.h"
#include "Reports.h"
#include "ShippedTables.h"
#include "ShownValue.h"
#include "TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

using namespace qx::verify;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void parseScript(std::string_view script) {
    try {
        for (const ShippedTable& table : parseShippedTables(script)) {
            for (const std::size_t column : table.key) {
                require(column < table.columns.size());
            }
            for (const Row& row : table.rows) {
                require(row.size() == table.columns.size());
            }
        }
    } catch (const std::runtime_error&) {
    }
}

SiteReading siteOf(const std::vector<ShippedTable>& shipped, std::string_view bytes) {
    SiteReading site;
    for (const ShippedTable& table : shipped) {
        SiteTable& present = site.tables.emplace_back();
        present.name = table.name;
        present.presence = SiteTable::Presence::Read;
        for (const ShippedColumn& column : table.columns) {
            present.columns.push_back({column.name, column.type});
            present.rows.addColumn(column.name);
        }
        if (table.name != "qxroles") {
            for (const Row& row : table.rows) {
                for (const Value& value : row) {
                    present.rows.addValue(value ? std::optional<std::string_view>(*value)
                                                : std::nullopt);
                }
            }
        }
    }
    SiteTable& qxroles = site.tables.at(4);
    const std::size_t width = qxroles.columns.size();
    while (!bytes.empty()) {
        const std::string_view row = bytes.substr(0, bytes.find('\x02'));
        bytes.remove_prefix(std::min(bytes.size(), row.size() + 1));
        std::string_view rest = row;
        for (std::size_t column = 0; column < width; ++column) {
            const std::string_view value = rest.substr(0, rest.find('\x01'));
            rest.remove_prefix(std::min(rest.size(), value.size() + 1));
            qxroles.rows.addValue(value == "\x03" ? std::nullopt
                                                  : std::optional<std::string_view>(value));
        }
    }
    return site;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    parseScript(input.substr(0, split));

    static const std::vector<ShippedTable> shipped = shippedTables();
    const std::string_view siteBytes = input.substr(std::min(input.size(), split + 1));
    require(qx::isValidUtf8(shownValue(siteBytes)));
    const Verdict verdict = compare(shipped, siteOf(shipped, siteBytes));
    for (const TableVerdict& table : verdict.tables) {
        require(table.added + table.missing + table.changed == table.rows.size());
        require(table.presentRows + table.missing >= table.shippedRows);
    }
    const ReportHeading heading{"velmora", "127.0.0.1:3308"};
    for (const std::string& report : {textReport(verdict, heading, qx::text::Language::English, 50),
                                      textReport(verdict, heading, qx::text::Language::Chinese),
                                      csvReport(verdict), jsonReport(verdict, heading)}) {
        require(qx::isValidUtf8(report));
    }
    return 0;
}
