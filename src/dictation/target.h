#pragma once
// The window that had the focus when a run started, and the name shown for it.
#include <cstdint>
#include <string>
#include <string_view>

namespace dictation {

struct TargetWindow {
    std::string exe_path;  // empty when the process could not be asked
    std::uint64_t window = 0;
};

}  // namespace dictation

namespace inject {

// The file name without trailing ".exe" and then ".app" (exact case);
// "активное окно" when nothing is left.
std::string app_display_name(std::string_view exe_path);

// The file name, lower-cased.
std::string exe_file_lower(std::string_view exe_path);

}  // namespace inject
