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
};

constexpr std::string_view kSimultaneousLimit = "'max_user_connections'";

// The limit's value and the account, as the server's message gives them
// ("User 'site' has exceeded the 'max_user_connections' resource (current
// value: 1)"); the user's name is the first quoted word.
std::string lastNumberIn(std::string_view message) {
    const auto end = message.find_last_of("0123456789");
    if (end == std::string_view::npos) {
        return "?";
    }
    const auto start = message.find_last_not_of("0123456789", end);
    return std::string(message.substr(start + 1, end - start));
}

std::string firstQuotedIn(std::string_view message) {
    const auto open = message.find('\'');
    const auto close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    return close == std::string_view::npos ? "?"
                                           : std::string(message.substr(open, close - open + 1));
}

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
    const std::string_view message = error.Message();
    // Sessions at once, not statements in an hour: another session holds the slot.
    if (message.find(kSimultaneousLimit) != std::string_view::npos) {
        return once(error, text::say(text::Id::SimultaneousLimit,
                                     {lastNumberIn(message), firstQuotedIn(message)}));
    }
    for (const Limit& limit : kLimits) {
        if (std::string_view(error.Message()).find(limit.Resource) != std::string_view::npos) {
            return once(error, text::say(text::Id::AccountLimitNamed, {limit.Clause}));
        }
    }
    return once(error, text::say(text::Id::AccountLimitReached));
}

} // namespace qx
