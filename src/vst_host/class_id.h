#pragma once
#include <string_view>

namespace vst_host {

// A plug-in class id: exactly 32 hexadecimal digits.
bool is_class_id(std::string_view text);

}  // namespace vst_host
