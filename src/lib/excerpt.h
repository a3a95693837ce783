#pragma once
// Outside text quoted in a message: a name or key of any size must not come
// back whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// At most `count` characters, "…" when cut; invalid sequences shown as U+FFFD.
std::string excerpt(std::string_view s, std::size_t count = 80);

}  // namespace text
