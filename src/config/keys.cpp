/*
 * Walks the key once, counting the bytes since the last dot, so an empty segment shows up as a
 * zero count.
 */
#include "config/keys.h"

namespace config {

bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    std::size_t segment = 0;
    for (const char c : key) {
        if (c == '.') {
            if (segment == 0) return false;
            segment = 0;
            continue;
        }
        const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
        ++segment;
    }
    // Refuses a trailing dot, as in "a.".
    return segment != 0;
}

}  // namespace config
