#pragma once
// Freedesktop desktop entries (.desktop files): the form the log-on entry and
// the file-manager verbs take on Linux.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One argument of an Exec line: quoted when it holds a reserved character,
// with `"`, `` ` ``, `$` and `\` escaped inside the quotes, and `%` doubled.
// The result is the argument as the Exec line means it, before the escaping
// of string values (see escape_value).
std::string exec_arg(std::string_view arg);

// An Exec command line from a program and its arguments; field codes such as
// "%f" are passed in `field_codes` and kept unquoted.
std::string exec_line(const std::vector<std::string>& args, const std::vector<std::string>& field_codes = {});

// Escapes a string value for the file: "\\", "\n", "\t", "\r".
std::string escape_value(std::string_view value);
std::string unescape_value(std::string_view value);

// One group of keys: "Desktop Entry" or "Desktop Action <name>".
struct DesktopGroup {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // values unescaped
};

// The text of a file with these groups.
std::string desktop_file_text(const std::vector<DesktopGroup>& groups);

// The unescaped value of `key` in `group` of a file's text, if present.
std::optional<std::string> desktop_value(std::string_view text, std::string_view group, std::string_view key);

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share).
std::filesystem::path config_home();
std::filesystem::path data_home();

}  // namespace platform
