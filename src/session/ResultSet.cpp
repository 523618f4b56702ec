#include "ResultSet.h"

void ResultSet::addValue(std::optional<std::string_view> value) {
    if (value) {
        bytes_.append(*value);
        valueEnds_.push_back(bytes_.size());
    } else {
        valueEnds_.push_back(bytes_.size() | kNullBit);
    }
}

std::size_t ResultSet::rowCount() const {
    return columnNames_.empty() ? 0 : valueEnds_.size() / columnNames_.size();
}

std::optional<std::string_view> ResultSet::value(std::size_t row, std::size_t column) const {
    const std::size_t index = row * columnNames_.size() + column;
    const std::uint64_t end = valueEnds_.at(index);
    if (end & kNullBit) {
        return std::nullopt;
    }
    const std::uint64_t begin = index == 0 ? 0 : valueEnds_[index - 1] & ~kNullBit;
    return std::string_view(bytes_).substr(begin, end - begin);
}
