#include "TMyQuery.h"

std::string TMyQuery::Text() const {
    std::string text;
    std::size_t size = 0;
    for (const auto& line : SQL) {
        size += line.size() + 2;
    }
    text.reserve(size);
    for (const auto& line : SQL) {
        text += line;
        text += "\r\n";
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.pop_back();
    }
    return text;
}

TMyConnection& TMyQuery::connection() const {
    if (Connection == nullptr) {
        throw EMyError(qx::errors::kClientUsage, "The query has no connection");
    }
    return *Connection;
}

void TMyQuery::Open() {
    if (!FetchAll) {
        throw EMyError(qx::errors::kClientUsage, "Only whole results can be fetched");
    }
    Close();
    rows_ = connection().runStatement(Text(), TMyAnswerMode::RequireResultSet, CommandTimeout);
    active_ = true;
}

void TMyQuery::Close() {
    rows_ = ResultSet();
    active_ = false;
}

void TMyQuery::Execute() {
    Close();
    connection().runStatement(Text(), TMyAnswerMode::ReadAll, CommandTimeout);
}
