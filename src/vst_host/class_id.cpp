/*
 * Takes each character as unsigned char, because isxdigit is undefined for negative values.
 */
#include "vst_host/class_id.h"

#include <algorithm>
#include <cctype>

namespace vst_host {

bool is_class_id(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace vst_host
