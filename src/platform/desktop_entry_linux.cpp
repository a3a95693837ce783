/*
 * Builds and reads the text of .desktop files and finds the user's base directories. Escaping has
 * two layers: exec_arg and exec_line quote a command line, and desktop_file_text then applies
 * escape_value to each value it writes. Callers therefore hand over values that are not yet
 * escaped for the file. desktop_value undoes only the outer layer, so an Exec value comes back
 * still quoted.
 */
#include "platform/desktop_entry.h"

#include <cstdlib>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A percent sign is absent on purpose of quoting: exec_arg doubles it whether or not the argument
// is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An unset, empty or relative value counts as missing, so the caller falls back to its default
// under the home directory.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
    return std::nullopt;
}

fs::path home() {
    const char* value = std::getenv("HOME");
    return value && *value ? fs::path(value) : fs::path(".");
}

}  // namespace

// `a $b` becomes `"a \$b"`, and `100%` becomes `100%%` without quotes. An empty argument must be
// quoted as `""`, or it would vanish from the command line.
std::string exec_arg(std::string_view arg) {
    std::string out;
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    if (quote) out += '"';
    for (const char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string exec_line(const std::vector<std::string>& args, const std::vector<std::string>& field_codes) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        line += exec_arg(arg);
    }
    // Field codes bypass exec_arg, which would turn "%f" into the literal text "%%f".
    for (const auto& code : field_codes) {
        if (!line.empty()) line += ' ';
        line += code;
    }
    return line;
}

std::string escape_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Unknown escapes keep their backslash, so a sequence such as `\;` survives for
                // whoever interprets the value further.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

std::string desktop_file_text(const std::vector<DesktopGroup>& groups) {
    std::string text;
    for (const auto& group : groups) {
        if (!text.empty()) text += '\n';
        text += "[" + group.name + "]\n";
        // The second escaping layer: an Exec argument already holding `\$` is stored as `\\$`.
        for (const auto& [key, value] : group.keys) text += key + "=" + escape_value(value) + "\n";
    }
    return text;
}

std::optional<std::string> desktop_value(std::string_view text, std::string_view group, std::string_view key) {
    bool in_group = false;
    std::size_t pos = 0;
    // A text ending in a line feed gives one last empty line at pos == size, which is skipped.
    // Otherwise pos moves to size + 1 and the loop ends.
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // The length check keeps a bare "[" from underflowing size - 2. Any other header,
            // malformed ones included, closes the current group.
            in_group = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            continue;
        }
        if (!in_group) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // The whole name must match, so asking for "Name" passes over "Name[ru]". The first match
        // wins.
        if (name != key) continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return unescape_value(value);
    }
    return std::nullopt;
}

fs::path config_home() { return absolute_env("XDG_CONFIG_HOME").value_or(home() / ".config"); }
fs::path data_home() { return absolute_env("XDG_DATA_HOME").value_or(home() / ".local" / "share"); }

}  // namespace platform
