#include "AccountLimit.h"

#include "Catalogue.h"

#include <array>
#include <string_view>

namespace qx {
namespace {

struct Limit {
    std::string_view Resource; // the server's name in its message, in every language
                               // (MariaDB's, then MySQL's)
    std::string_view Clause;   // the name CREATE USER and ALTER USER take
};

constexpr std::array kLimits{
    Limit{"'max_queries_per_hour'", "MAX_QUERIES_PER_HOUR"},
    Limit{"'max_updates_per_hour'", "MAX_UPDATES_PER_HOUR"},
    Limit{"'max_questions'", "MAX_QUERIES_PER_HOUR"},
    Limit{"'max_updates'", "MAX_UPDATES_PER_HOUR"},
    Limit{"'max_connections_per_hour'", "MAX_CONNECTIONS_PER_HOUR"},
    Limit{"'max_user_connections'", "MAX_USER_CONNECTIONS"},
};

// A login refused for a limit is named where the session opens, and again
// where the install check ends: one line is enough.
EMyError once(const EMyError& error, const std::string& line) {
    return error.Advice().find(line) == std::string::npos ? error.WithAdvice(line) : error;
}

} // namespace

EMyError withAccountLimit(const EMyError& error) {
    if (error.ErrorCode() != errors::kUserLimitReached) {
        return error;
    }
    for (const Limit& limit : kLimits) {
        if (std::string_view(error.Message()).find(limit.Resource) != std::string_view::npos) {
            return once(error, text::say(text::Id::AccountLimitNamed, {limit.Clause}));
        }
    }
    return once(error, text::say(text::Id::AccountLimitReached));
}

} // namespace qx
