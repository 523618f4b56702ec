#include "SessionCalls.h"

#include <charconv>

namespace qx::install {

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
