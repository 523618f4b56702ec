/*
 * Turns option-file text into a flat list of option lines for the groups that were asked for.
 * readOptionText starts an OptionTextReader at depth 0; its read decodes one file's bytes and
 * passes each line to readLine, which tracks the current group and appends options to the result.
 * An include goes through readDirective, which calls read again for the target, so nested options
 * land in the same vector at the point of the directive. Line number and group are kept per file,
 * while the wanted groups, file access and result are shared. A bad line throws EMyError, and no
 * partial list is returned.
 */
#include "OptionFile.h"

#include "Catalogue.h"
#include "EMyError.h"
#include "FileNameText.h"
#include "TextEncoding.h"

#include <algorithm>

namespace qx {
namespace {

using text::Id;

// The client reads lines into a 4 KiB buffer and takes a longer line as
// several; a line that long is refused here rather than read differently.
constexpr std::size_t kLongestLine = 4094;
// The client stops following includes this deep; here that is an error.
constexpr int kDeepestInclude = 10;

constexpr std::string_view kIncludeDir = "includedir";
constexpr std::string_view kInclude = "include";

// The client's white space: the latin1 space characters, which include the
// no-break space 0xA0. In text marked as Unicode that byte is part of a
// character, so there only ASCII white space counts.
class Spaces {
public:
    explicit Spaces(bool unicode) : unicode_(unicode) {}

    bool operator()(char c) const {
        return c == ' ' || (c >= '\t' && c <= '\r') || (!unicode_ && c == '\xA0');
    }

    std::string_view trimFront(std::string_view text) const {
        while (!text.empty() && (*this)(text.front())) {
            text.remove_prefix(1);
        }
        return text;
    }
    std::string_view trimBack(std::string_view text) const {
        while (!text.empty() && (*this)(text.back())) {
            text.remove_suffix(1);
        }
        return text;
    }

private:
    bool unicode_;
};

// Only A to Z change, whatever the locale; other bytes, such as those of a UTF-8 character, stay
// as they are.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// A '#' ends the line unless it is inside quotes; a quote opens anywhere in
// the line, and a backslash protects a quote only inside quotes.
std::string_view withoutEndComment(std::string_view line) {
    char quote = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only the kind of quote that opened can close, so the apostrophe in "it's" means nothing
        // inside double quotes. A quote left open shields the rest of the line: it's#1 stays
        // whole.
        if ((c == '\'' || c == '"') && !escaped) {
            if (quote == 0) {
                quote = c;
            } else if (quote == c) {
                quote = 0;
            }
        }
        if (quote == 0 && c == '#') {
            return line.substr(0, i);
        }
        // A backslash that is itself escaped protects nothing, so in 'a\\' the last quote closes,
        // while in 'a\'#b' the middle quote does not and the '#' stays.
        escaped = quote != 0 && c == '\\' && !escaped;
    }
    return line;
}

// Quotes around the whole value are removed; a backslash before n, t, r, b,
// s, a quote or a backslash is an escape, before anything else it stays.
std::string unquote(std::string_view value) {
    // The size test keeps a value of one lone quote from counting as its own pair.
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept, which also keeps
        // value[++i] in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 's':
            out += ' ';
            break;
        case '"':
        case '\'':
        case '\\':
            out += next;
            break;
        default:
            out += '\\';
            out += next;
            break;
        }
    }
    return out;
}

class OptionTextReader {
public:
    OptionTextReader(std::span<const std::string_view> groups, const OptionFileAccess& access,
                     std::vector<OptionLine>& out)
        : groups_(groups), access_(access), out_(out) {}

    void read(std::string_view bytes, const std::filesystem::path& file, int depth) {
        const std::string fileName = pathText(file);
        const auto text = decodeSettingsText(bytes);
        if (!text) {
            throw EMyError(errors::kClientUsage, text::say(Id::NotUtf16, {fileName}));
        }
        const bool utf8 = isValidUtf8(text->Bytes);
        if (text->MarkedUnicode && !utf8) {
            throw EMyError(errors::kClientUsage, text::say(Id::NotUtf8, {fileName}));
        }
        FileState state{.name = fileName,
                        .path = file,
                        .spaces = Spaces(text->MarkedUnicode),
                        .markedUnicode = text->MarkedUnicode,
                        .unicodeText = text->MarkedUnicode || utf8};
        // rest and each line are views into text->Bytes, so text has to live until the loop ends,
        // nested includes too. What goes into the result is copied into strings.
        std::string_view rest = text->Bytes;
        while (!rest.empty()) {
            ++state.line;
            const std::size_t end = rest.find('\n');
            // The line keeps its newline, as the client's does: "!include"
            // followed by one is a directive without a file.
            const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
            const std::string_view line = rest.substr(0, length);
            rest.remove_prefix(length);
            readLine(line, state, depth);
        }
    }

private:
    struct FileState {
        std::string name;
        std::filesystem::path path;
        Spaces spaces;
        bool markedUnicode;
        bool unicodeText; // marked, or UTF-8 throughout: names in it are Unicode
        int line = 0;
        // Every file starts outside a group, so an included file needs its own [group] line before
        // its options, and a group it opens does not carry over to the including file.
        enum { None, Read, Skip } group = None;
        std::string groupName = {};
    };

    [[noreturn]] static void fail(const FileState& state, std::string_view key,
                                  const std::string& problem) {
        throw EMyError(errors::kClientUsage, settingsProblem(state.name, state.line, key, problem));
    }

    void readLine(std::string_view line, FileState& state, int depth) {
        if (line.find('\0') != std::string_view::npos) {
            fail(state, {}, text::say(Id::NulByte));
        }
        // Trailing white space, newline included, does not count towards the limit, but leading
        // white space does. This and the NUL test come before the line is classified, so they
        // apply to comments and skipped groups as well.
        if (state.spaces.trimBack(line).size() > kLongestLine) {
            fail(state, {}, text::say(Id::LineTooLong));
        }
        line = state.spaces.trimFront(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            return;
        }
        // Directives are handled before the group test, so an include is followed even within a
        // skipped group or ahead of the first group.
        if (line.front() == '!') {
            readDirective(line.substr(1), state, depth);
            return;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                fail(state, {}, text::say(Id::GroupNotClosed));
            }
            // Only the end of the name is trimmed, and text after ']' is ignored: "[Client ] x"
            // gives "client", but "[ client]" keeps its leading space and does not match "client".
            state.groupName = lowerAscii(state.spaces.trimBack(line.substr(1, close - 1)));
            state.group =
                std::find(groups_.begin(), groups_.end(), state.groupName) != groups_.end()
                    ? FileState::Read
                    : FileState::Skip;
            return;
        }
        if (state.group == FileState::None) {
            fail(state, {}, text::say(Id::OptionBeforeGroup));
        }
        if (state.group == FileState::Skip) {
            return;
        }
        // The comment is cut before '=' is looked for, so "quick # a=b" has no value. Without '='
        // substr takes the whole line as the name. "port = '3306' # x" gives port and 3306, and
        // "port=" gives an empty value rather than none.
        line = withoutEndComment(line);
        const std::size_t equals = line.find('=');
        OptionLine option{.File = state.name,
                          .Line = state.line,
                          .Group = state.groupName,
                          .Name = std::string(state.spaces.trimBack(line.substr(0, equals))),
                          .Value = std::nullopt,
                          .MarkedUnicode = state.markedUnicode,
                          .UnicodeText = state.unicodeText};
        if (equals != std::string_view::npos) {
            option.Value =
                unquote(state.spaces.trimBack(state.spaces.trimFront(line.substr(equals + 1))));
        }
        out_.push_back(std::move(option));
    }

    // "!include FILE" and "!includedir FOLDER" (the keyword followed by white
    // space); any other directive is passed over, as the client does.
    void readDirective(std::string_view line, FileState& state, int depth) {
        line = state.spaces.trimFront(line);
        // Returns the trimmed text after the keyword, or nullopt when the line is another
        // directive. The white space test keeps "include" from matching "includedir x". A keyword
        // that ends the file without a newline is passed over, while one followed only by white
        // space fails.
        const auto argument = [&](std::string_view keyword) -> std::optional<std::string> {
            if (!line.starts_with(keyword) || line.size() == keyword.size() ||
                !state.spaces(line[keyword.size()])) {
                return std::nullopt;
            }
            const std::string_view value =
                state.spaces.trimBack(state.spaces.trimFront(line.substr(keyword.size())));
            if (value.empty()) {
                fail(state, {}, text::say(Id::IncludeNamesNothing, {keyword}));
            }
            return std::string(value);
        };
        const auto includeDir = argument(kIncludeDir);
        const auto include = includeDir ? std::nullopt : argument(kInclude);
        if (!includeDir && !include) {
            return;
        }
        // Files at depths 0 to 10 can be read; an include in a file at depth 10 fails, which also
        // stops files that include each other in a circle.
        if (depth >= kDeepestInclude) {
            fail(state, {}, text::say(Id::IncludeTooDeep));
        }
        // A relative name is taken from the including file's folder.
        const std::filesystem::path target =
            state.path.parent_path() /
            fileNameFromSettings(includeDir ? *includeDir : *include, state.unicodeText);
        if (include) {
            const auto bytes = access_.ReadFile(target);
            if (!bytes) {
                fail(state, {}, text::say(Id::IncludedFileMissing, {pathText(target)}));
            }
            read(*bytes, target, depth + 1);
            return;
        }
        auto files = access_.ListFolder(target);
        if (!files) {
            fail(state, {}, text::say(Id::IncludedFolderUnreadable, {pathText(target)}));
        }
        // Sorting by path makes the order of the options independent of the order in which the
        // folder was listed.
        std::sort(files->begin(), files->end());
        for (const auto& file : *files) {
            const std::string extension = pathText(file.extension());
#ifdef _WIN32
            const bool optionFile = extension == ".cnf" || extension == ".ini";
#else
            const bool optionFile = extension == ".cnf";
#endif
            if (!optionFile) {
                continue;
            }
            // Unlike a file named by "!include", a listed file that ReadFile reports as missing is
            // passed over without an error.
            const auto bytes = access_.ReadFile(file);
            if (bytes) {
                read(*bytes, file, depth + 1);
            }
        }
    }

    // The groups, the access functions and the result belong to the caller and are only referred
    // to here, so they must outlive the reader.
    std::span<const std::string_view> groups_;
    const OptionFileAccess& access_;
    std::vector<OptionLine>& out_;
};

} // namespace

// An empty key means that the problem lies with the line as a whole, as in the errors the reader
// above raises.
std::string settingsProblem(const std::string& file, int line, std::string_view key,
                            std::string_view problem) {
    const std::string number = std::to_string(line);
    return key.empty() ? text::say(Id::BadSettingsLine, {file, number, problem})
                       : text::say(Id::BadSettingsLineKey, {file, number, key, problem});
}

// The file is not opened here: bytes already holds its content, and the path serves for error
// messages and as the base for relative includes.
std::vector<OptionLine> readOptionText(std::string_view bytes, const std::filesystem::path& file,
                                       std::span<const std::string_view> groups,
                                       const OptionFileAccess& access) {
    std::vector<OptionLine> lines;
    OptionTextReader(groups, access, lines).read(bytes, file, 0);
    return lines;
}

} // namespace qx
