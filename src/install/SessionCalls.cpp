#include "SessionCalls.h"

#include "Catalogue.h"

#include <charconv>

namespace qx::install {

ResultSet queryRow(TMyConnection& connection, std::string_view sql, int answerSeconds) {
    ResultSet rows = query(connection, sql, answerSeconds);
    if (rows.rowCount() == 0) {
        // The statement itself, without the settings sent ahead of it.
        const std::size_t last = sql.rfind(';');
        std::string_view shown = last == std::string_view::npos ? sql : sql.substr(last + 1);
        constexpr std::size_t kShownBytes = 72;
        std::string named(shown.substr(0, kShownBytes));
        if (shown.size() > kShownBytes) {
            named += "...";
        }
        throw EMyError(errors::kClientUsage, text::say(text::Id::NoRowAnswered, {named}));
    }
    return rows;
}

int executeQuietly(TMyConnection& connection, std::string_view sql, int answerSeconds) noexcept {
    try {
        execute(connection, sql, answerSeconds);
        return 0;
    } catch (const EMyError& error) {
        return error.ErrorCode() == 0 ? -1 : error.ErrorCode();
    } catch (...) {
        return -1;
    }
}

std::optional<std::string> valueAt(const ResultSet& rows, std::size_t column) {
    if (rows.rowCount() == 0 || column >= rows.columnCount()) {
        return std::nullopt;
    }
    const auto value = rows.value(0, column);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<unsigned long long> numberAt(const ResultSet& rows, std::size_t column) {
    const auto text = valueAt(rows, column);
    if (!text) {
        return std::nullopt;
    }
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    if (error != std::errc{} || end != text->data() + text->size() || text->empty()) {
        return std::nullopt;
    }
    return number;
}

} // namespace qx::install
