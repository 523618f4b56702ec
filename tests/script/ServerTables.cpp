/*
 * Loads the setup script into the sandbox database and reads tables back as strings for
 * comparison. A load empties the database, then runs the script on a session of its own. Reading
 * asks information_schema for columns and primary key first, so the select follows the table the
 * server really has.
 */
#include "ServerTables.h"

#include "Sandbox.h"
#include "SetupScript.h"
#include "TMyQuery.h"

namespace qx::test {

void runSetupScript() {
    TMyConnection connection;
    useSandbox(connection);
    connection.SetConnected(true);
    TMyQuery script;
    script.Connection = &connection;
    script.SQL = setupScriptLines();
    script.Execute();
}

void installSetupScript() {
    emptyDatabase();
    runSetupScript();
}

TableContents readTable(const std::string& table) {
    TableContents contents;
    const auto columns = adminQuery("select column_name, data_type from information_schema.columns "
                                    "where table_schema = 'velmora' and table_name = '" +
                                    table + "' order by ordinal_position");
    const auto key = adminQuery("select column_name from information_schema.statistics "
                                "where table_schema = 'velmora' and table_name = '" +
                                table + "' and index_name = 'PRIMARY' order by seq_in_index");
    // A varchar column a and an int column b give "hex(`a`), `b`". The table must exist and have a
    // primary key, or the select or order list stays empty and the statement is invalid.
    std::string select;
    for (const auto& column : columns) {
        const bool text = column[1] == "varchar";
        contents.columns.push_back(column[0]);
        contents.isText.push_back(text);
        select += (select.empty() ? "" : ", ") +
                  (text ? "hex(`" + column[0] + "`)" : "`" + column[0] + "`");
    }
    std::string order;
    for (const auto& column : key) {
        order += (order.empty() ? "`" : ", `") + column[0] + "`";
    }
    contents.rows = adminQuery("select " + select + " from `" + table + "` order by " + order);
    return contents;
}

} // namespace qx::test
