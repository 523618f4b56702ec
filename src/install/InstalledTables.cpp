/*
 * Builds the one-statement check that the setup script's tables are in place, and tells apart the
 * reasons it can fail. The check reads no rows, so its outcome is just success or an error code; a
 * second look, through information_schema, then turns that into a state or a message for the user.
 * That same look adds advice to a script error when a view holds one of the names. The table list
 * drives both statements, so they cannot disagree about what counts as installed.
 */
#include "InstalledTables.h"

#include "Catalogue.h"
#include "SessionCalls.h"

#include <algorithm>
#include <array>
#include <map>

namespace qx::install {
namespace {

// The tables the setup script makes, the registry first.
constexpr std::array<std::string_view, 6> kInstalledTables{
    "qx_subsystem", "qx_right", "qx_rolessubsys", "qxlist", "qxroles", "roles"};

constexpr int kTableExists = 1050;
constexpr int kNoSuchKey = 1176; // an index hint on a view

using text::Id;
using text::say;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

// Each of the six that information_schema shows the account, with its type.
std::map<std::string, std::string, std::less<>> tablesThere(TMyConnection& connection,
                                                            int answerSeconds) {
    // The marker in the same statement: an install started since it was
    // looked for shows here, and its tables are never taken for complete.
    std::string names = "'qx_install_unfinished'";
    for (const std::string_view table : kInstalledTables) {
        names.append(", '").append(table).append("'");
    }
    const ResultSet rows =
        query(connection,
              "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema "
              "= DATABASE() AND table_name IN (" +
                  names + ")",
              answerSeconds);
    std::map<std::string, std::string, std::less<>> there;
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        // The server's case rule may show a name as it was written.
        std::string name(rows.value(row, 0).value_or(""));
        // The lookups by name compare exactly: without folding, a table shown as QXROLES would be
        // reported as missing.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        there.emplace(std::move(name), rows.value(row, 1).value_or(""));
    }
    return there;
}

// The names come out in the map's sorted order, whatever order the server sent its rows in.
std::vector<std::string> viewsAmong(const std::map<std::string, std::string, std::less<>>& there) {
    std::vector<std::string> views;
    for (const auto& [name, type] : there) {
        if (type == "VIEW") {
            views.push_back(name);
        }
    }
    return views;
}

} // namespace

std::string installedTablesCheck() {
    std::string check = "SELECT 1 FROM ";
    for (const std::string_view table : kInstalledTables) {
        check.append(table == kInstalledTables.front() ? "" : ", ")
            .append(table)
            .append(" USE INDEX ()");
    }
    // The condition is never true, so no row comes back, yet the server must still open every
    // table named, which is what raises the error.
    return check.append(" WHERE 0 = 1");
}

bool meansTablesNotInstalled(const EMyError& error) {
    // Any other error, such as a denied SELECT, gives false, so it is not mistaken for an
    // incomplete install.
    return error.ErrorCode() == errors::kNoSuchTable || error.ErrorCode() == kNoSuchKey;
}

TablesFound tablesFound(TMyConnection& connection, int answerSeconds) {
    const auto there = tablesThere(connection, answerSeconds);
    // Looked at before the tables: a running install may have made only some of them, which would
    // otherwise end in the refusal below.
    if (there.contains("qx_install_unfinished")) {
        return {TablesFound::State::Unfinished, std::nullopt};
    }
    if (!there.contains(kInstalledTables.front())) {
        return {TablesFound::State::RegistryMissing, std::nullopt};
    }
    std::vector<std::string> missing;
    for (const std::string_view table : kInstalledTables) {
        // A view counts as there, so a name lands in one list at most: missing or view.
        if (!there.contains(table)) {
            missing.emplace_back(table);
        }
    }
    const std::vector<std::string> views = viewsAmong(there);
    if (missing.empty() && views.empty()) {
        return {TablesFound::State::Complete, std::nullopt};
    }
    std::string what;
    if (!missing.empty()) {
        what = say(Id::TablesMissing, {joined(missing)});
    }
    if (!views.empty()) {
        // With roles missing and qxlist a view, both sentences appear, parted by a semicolon; with
        // one kind of trouble, its sentence stands alone.
        what.append(what.empty() ? "" : "; ").append(say(Id::TablesAreViews, {joined(views)}));
    }
    return {TablesFound::State::NotInstalled,
            EMyError(errors::kClientUsage,
                     say(Id::TablesNotInstalled, {connection.Settings().Database, what}),
                     say(Id::TablesNotInstalledAdvice))};
}

EMyError withViewsNamed(TMyConnection& connection, const EMyError& scriptError,
                        int answerSeconds) noexcept {
    if (scriptError.ErrorCode() != kTableExists) {
        return scriptError;
    }
    try {
        const std::vector<std::string> views = viewsAmong(tablesThere(connection, answerSeconds));
        if (views.empty()) {
            return scriptError;
        }
        return scriptError.WithAdvice(say(Id::ViewInTheWay, {joined(views), views.front()}));
    } catch (...) {
        // The lookup may fail too, say on a lost session; the script's own error must still reach
        // the caller.
        return scriptError;
    }
}

} // namespace qx::install
