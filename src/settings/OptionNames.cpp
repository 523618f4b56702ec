/*
 * Lists the option names the mariadb client accepts and works out which one a written name stands
 * for. resolveOption drops a leading group key, asks find for the whole name, and only when that
 * is unknown strips prefixes such as skip- one at a time, asking find again after each. Names are
 * compared through fold, so case and the choice between '-' and '_' do not matter. The option in a
 * result points into the span the caller passed, so that list must outlive the result.
 */
#include "OptionNames.h"

#include <array>

namespace qx {
namespace {

using enum OptionValue;

// Taken from the client's --help; a test compares this list with the
// installed client's.
constexpr std::array kMariadbClientOptions{
    KnownOption{"help", None},
    KnownOption{"abort-source-on-error", Switch},
    KnownOption{"auto-rehash", Switch},
    KnownOption{"no-auto-rehash", None},
    KnownOption{"auto-vertical-output", Switch},
    KnownOption{"batch", None},
    KnownOption{"binary-as-hex", Switch},
    KnownOption{"character-sets-dir", Required},
    KnownOption{"column-type-info", Switch},
    KnownOption{"comments", Switch},
    KnownOption{"compress", Switch},
    KnownOption{"debug", Disabled},
    KnownOption{"debug-check", Switch},
    KnownOption{"debug-info", Switch},
    KnownOption{"database", Required},
    KnownOption{"default-character-set", Required},
    KnownOption{"delimiter", Required},
    KnownOption{"execute", Required},
    KnownOption{"vertical", Switch},
    KnownOption{"force", Switch},
    KnownOption{"named-commands", Switch},
    KnownOption{"ignore-spaces", Switch},
    KnownOption{"init-command", Required},
    KnownOption{"local-infile", Switch},
    KnownOption{"no-beep", Switch},
    KnownOption{"host", Required},
    KnownOption{"html", Switch},
    KnownOption{"xml", Switch},
    KnownOption{"line-numbers", Switch},
    KnownOption{"skip-line-numbers", None},
    KnownOption{"unbuffered", Switch},
    KnownOption{"column-names", Switch},
    KnownOption{"skip-column-names", None},
    KnownOption{"sigint-ignore", Switch},
    KnownOption{"one-database", None},
    KnownOption{"pager", Optional},
    KnownOption{"password", Optional},
#ifdef _WIN32
    KnownOption{"pipe", None},
#endif
    KnownOption{"port", Required},
    KnownOption{"progress-reports", Switch},
    KnownOption{"prompt", Required},
    KnownOption{"protocol", Required},
    KnownOption{"quick", Switch},
    KnownOption{"raw", Switch},
    KnownOption{"reconnect", Switch},
    KnownOption{"silent", None},
#ifdef _WIN32
    KnownOption{"shared-memory-base-name", Required},
#endif
    KnownOption{"socket", Required},
    KnownOption{"ssl", Switch},
    KnownOption{"ssl-ca", Required},
    KnownOption{"ssl-capath", Required},
    KnownOption{"ssl-cert", Required},
    KnownOption{"ssl-cipher", Required},
    KnownOption{"ssl-key", Required},
    KnownOption{"ssl-crl", Required},
    KnownOption{"ssl-crlpath", Required},
    KnownOption{"tls-version", Required},
    KnownOption{"ssl-verify-server-cert", Switch},
    KnownOption{"table", Switch},
    KnownOption{"tee", Required},
    KnownOption{"user", Required},
    KnownOption{"safe-updates", Switch},
    KnownOption{"i-am-a-dummy", Switch},
    KnownOption{"sandbox", Switch},
    KnownOption{"verbose", None},
    KnownOption{"version", None},
    KnownOption{"wait", None},
    KnownOption{"connect-timeout", Required},
    KnownOption{"max-allowed-packet", Required},
    KnownOption{"net-buffer-length", Required},
    KnownOption{"select-limit", Required},
    KnownOption{"max-join-size", Required},
    KnownOption{"secure-auth", Switch},
    KnownOption{"server-arg", Required},
    KnownOption{"show-warnings", Switch},
    KnownOption{"plugin-dir", Required},
    KnownOption{"default-auth", Required},
    KnownOption{"binary-mode", Switch},
    KnownOption{"connect-expired-password", Switch},
    KnownOption{"enable-cleartext-plugin", Switch},
    KnownOption{"print-query-on-error", Switch},
    KnownOption{"quick-max-column-width", Required},
};

char fold(char c) {
    if (c == '_') {
        return '-';
    }
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The written text may be an abbreviation of the name: "comp" fits "compress". An empty text fits
// every name.
bool startsWithName(std::string_view name, std::string_view written) {
    if (written.size() > name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (fold(written[i]) != fold(name[i])) {
            return false;
        }
    }
    return true;
}

ResolvedOption find(std::string_view written, std::span<const KnownOption> options) {
    ResolvedOption found;
    for (const auto& option : options) {
        if (!startsWithName(option.Name, written)) {
            continue;
        }
        // An exact name wins over whatever was seen before, which is why the search goes on after
        // an ambiguity: "ssl-ca" is found although "ssl-capath" starts with it too.
        if (option.Name.size() == written.size()) {
            return {ResolvedOption::Outcome::Found, &option};
        }
        // A second abbreviation match makes the result Ambiguous, but Option still points to the
        // first one, so Result has to be checked before Option is used. "ssl-c" ends this way,
        // with ssl-ca left in Option.
        if (found.Option != nullptr) {
            found.Result = ResolvedOption::Outcome::Ambiguous;
        } else {
            found = {ResolvedOption::Outcome::Found, &option};
        }
    }
    return found;
}

} // namespace

std::span<const KnownOption> mariadbClientOptions() {
    return kMariadbClientOptions;
}

ResolvedOption resolveOption(std::string_view written, std::span<const KnownOption> options) {
    // "group.option": the part before the first dot (not the first
    // character, and not right before the end) is a key the client sets
    // aside.
    const std::size_t dot = written.find('.', 1);
    // The first dot decides: "client.port" becomes "port", "a.b.c" becomes "b.c", and "group."
    // stays whole.
    if (dot != std::string_view::npos && written.size() - dot > 1) {
        written.remove_prefix(dot + 1);
    }
    // The whole name goes first so that options with such a prefix of their own, like
    // skip-column-names and enable-cleartext-plugin, are found as they stand, with Via left at
    // None.
    ResolvedOption found = find(written, options);
    if (found.Option != nullptr || found.Result == ResolvedOption::Outcome::Ambiguous) {
        return found;
    }
    using enum ResolvedOption::Prefix;
    struct Special {
        std::string_view text;
        ResolvedOption::Prefix prefix;
    };
    constexpr Special kSpecial[] = {{"skip", Skip},
                                    {"disable", Skip},
                                    {"enable", Enable},
                                    {"maximum", Maximum},
                                    {"loose", Loose}};
    // After stripping one, the client looks the rest up and, failing that,
    // tries every prefix again, so "loose-skip-ssl" works.
    bool loose = false;
    // Every strip removes at least five characters, so the loop ends. "loose-skip-ssl" loses
    // loose- in the first pass and skip- in the second, then matches ssl with Via Skip and Loose
    // true.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const auto& special : kSpecial) {
            // The name must go on after the prefix with '-' or '_', so "skipssl" is not split. The
            // size test comes first because the last test reads the character after the prefix.
            if (written.size() <= special.text.size() ||
                !startsWithName(special.text, written.substr(0, special.text.size())) ||
                fold(written[special.text.size()]) != '-') {
                continue;
            }
            written.remove_prefix(special.text.size() + 1);
            loose = loose || special.prefix == Loose;
            found = find(written, options);
            if (found.Option != nullptr || found.Result == ResolvedOption::Outcome::Ambiguous) {
                // Via keeps just the prefix removed last, while Loose remembers a loose- from any
                // pass.
                found.Via = special.prefix;
                found.Loose = loose;
                return found;
            }
            stripped = true;
            break;
        }
    }
    // Nothing matched, so Result is Unknown and Via is None, but Loose still tells the caller
    // whether the name was marked as one that may be unknown.
    found.Loose = loose;
    return found;
}

} // namespace qx
