#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rows of one result set, as the server sent them (text protocol: every
// value is bytes or NULL). Values live in one buffer so a large fetch costs
// little more than its bytes.
class ResultSet {
public:
    void addColumn(std::string name) { columnNames_.push_back(std::move(name)); }
    void addValue(std::optional<std::string_view> value);

    const std::vector<std::string>& columnNames() const { return columnNames_; }
    std::size_t columnCount() const { return columnNames_.size(); }
    std::size_t rowCount() const;
    std::optional<std::string_view> value(std::size_t row, std::size_t column) const;

private:
    static constexpr std::uint64_t kNullBit = std::uint64_t{1} << 63;

    std::vector<std::string> columnNames_;
    std::string bytes_;
    // End offset of each value in bytes_, with kNullBit set for NULL.
    std::vector<std::uint64_t> valueEnds_;
};
