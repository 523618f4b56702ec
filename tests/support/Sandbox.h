#pragma once

#include "TMyConnection.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Access to the tests' MariaDB sandbox (started by the sandbox.start fixture).
namespace qx::test {

std::filesystem::path sandboxDir();
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
std::uint16_t sandboxPort();
std::string rootPassword();

// Points a session at the sandbox as root on database velmora (or the given account).
void useSandbox(TMyConnection& connection, const std::string& user = "root",
                const std::string& password = rootPassword(),
                const std::string& database = "velmora");

// Runs statements as root on a session of its own; returns the first result set's
// rows, each value rendered as text ("NULL" for NULL).
std::vector<std::vector<std::string>> adminQuery(std::string_view sql);
void adminExecute(std::string_view sql);

// The first row of a query's result on an open session, each value as text
// ("NULL" for NULL).
std::vector<std::string> firstRow(TMyConnection& connection, const std::string& sql);

// Runs a statement text, given as lines, on an open session.
void executeLines(TMyConnection& connection, const std::vector<std::string>& lines);

// Drops every table of database velmora.
void emptyDatabase();

} // namespace qx::test
