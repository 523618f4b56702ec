#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qx {

// How an option takes its value, as the mariadb client's option handling
// checks it.
enum class OptionValue {
    Switch,   // on/off: no value, or 1/0, true/false, on/off
    Required, // name=value; the bare name is refused
    Optional, // the bare name is allowed (password: ask on the terminal)
    None,     // the bare name only
    Disabled, // compiled out of the client; using it is an error
};

struct KnownOption {
    std::string_view Name; // canonical, with '-'
    OptionValue Value;
};

// The options of the mariadb client (Debian mariadb-client 10.11).
std::span<const KnownOption> mariadbClientOptions();

// What a written option name means for a list of options, by the client's
// rules: names match in any case and with '-' and '_' alike; an exact name
// wins, else a prefix naming exactly one option; failing that, the prefixes
// skip-, disable-, enable-, loose- and maximum- are tried on the rest; a
// "group." in front (before any '=') is dropped.
struct ResolvedOption {
    enum class Outcome { Found, Unknown, Ambiguous } Result = Outcome::Unknown;
    const KnownOption* Option = nullptr;
    enum class Prefix { None, Skip, Enable, Loose, Maximum } Via = Prefix::None;
    bool Loose = false; // a loose- prefix: unknown is not an error
};

ResolvedOption resolveOption(std::string_view written, std::span<const KnownOption> options);

} // namespace qx
