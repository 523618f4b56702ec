/*
 * Maps the verdict's enums to the fixed words that the CSV and JSON reports print. Changing a word
 * changes the output that scripts match on. The returned views point at string literals, so they
 * stay valid for the whole run.
 */
#include "Reports.h"

namespace qx::verify {

std::string_view stateWord(Verdict::State state) {
    // There is no default case, so a compiler that checks enum switches can warn when a state is
    // added without a word.
    switch (state) {
    case Verdict::State::Incomplete:
        return "incomplete";
    case Verdict::State::InProgress:
        return "in-progress";
    case Verdict::State::Unfinished:
        return "unfinished";
    case Verdict::State::Missing:
        return "missing";
    case Verdict::State::OtherColumns:
        return "other-columns";
    case Verdict::State::Changed:
        return "changed";
    case Verdict::State::AsShipped:
        return "as-shipped";
    }
    return "";
}

std::string_view statusWord(TableVerdict::Status status) {
    switch (status) {
    case TableVerdict::Status::Missing:
        return "missing";
    case TableVerdict::Status::Refused:
        return "refused";
    case TableVerdict::Status::OtherColumns:
        return "other-columns";
    case TableVerdict::Status::AsShipped:
        return "as-shipped";
    case TableVerdict::Status::Changed:
        return "changed";
    }
    return "";
}

std::string_view rowWord(RowDifference::Kind kind) {
    switch (kind) {
    case RowDifference::Kind::Added:
        return "added";
    case RowDifference::Kind::Missing:
        return "missing";
    case RowDifference::Kind::Changed:
        return "changed";
    }
    // Reached just for a value outside the enumerators.
    return "";
}

} // namespace qx::verify
