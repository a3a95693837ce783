/*
 * Derives a program's display name and its lower-case file name from an executable path.
 */
#include "dictation/target.h"

#include "lib/text.h"

namespace inject {
namespace {

// Accepts both separators; a path without one is returned whole.
std::string_view file_part(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Removes repeats too, so "a.exe.exe" gives "a". The suffix must not be empty, or the loop would
// not end.
void strip_all(std::string_view& name, std::string_view suffix) {
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
}

}  // namespace

std::string app_display_name(std::string_view exe_path) {
    auto name = file_part(exe_path);
    strip_all(name, ".exe");
    strip_all(name, ".app");
    return name.empty() ? "активное окно" : std::string(name);
}

std::string exe_file_lower(std::string_view exe_path) { return text::lower(text::make_valid(file_part(exe_path))); }

}  // namespace inject
