/*
 * Looks the lowered name up in KNOWN_CALL_APPS before stripping ".exe", because the table's keys
 * include it; "foo.exe.exe" is not listed and becomes "Foo".
 */
#include "apps/display_name.h"

#include "lib/text.h"

namespace apps {

std::string display_name(std::string_view exe) {
    std::string lowered = text::lower(exe);
    for (const auto& row : KNOWN_CALL_APPS)
        if (lowered == row.exe) return std::string(row.name);
    constexpr std::string_view kExt = ".exe";
    while (lowered.ends_with(kExt)) lowered.resize(lowered.size() - kExt.size());
    if (lowered.empty()) return "Приложение";
    return text::upper_first(lowered);
}

}  // namespace apps
