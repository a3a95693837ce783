/*
 * Repairs the UTF-8 before cutting, since the cut counts lead bytes; a shorter result means
 * something was dropped.
 */
#include "lib/excerpt.h"

#include "lib/text.h"

namespace text {

std::string excerpt(std::string_view s, std::size_t count) {
    const std::string valid = make_valid(s);
    std::string cut = first_chars(valid, count);
    if (cut.size() < valid.size()) cut += "…";
    return cut;
}

}  // namespace text
