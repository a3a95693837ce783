/*
 * Copies a title one UTF-8 sequence at a time, holding back white space until another character
 * follows, so the limit counts characters, not bytes.
 */
#include "history/title.h"

#include <algorithm>
#include <string_view>

#include "lib/text.h"

namespace history {
namespace {

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    return 4;
}

}  // namespace

std::string normalise_title(const std::string& title) {
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    for (std::size_t i = 0; i < title.size() && chars < kTitleLimit;) {
        // A sequence cut short by the end of the title is clamped to the bytes left.
        const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(title[i])), title.size() - i);
        const std::string_view character(title.data() + i, n);
        i += n;
        const auto cp = text::decode_utf8(character);
        if (cp && cp->size() == 1 && text::is_unicode_space((*cp)[0])) {
            // Only noted here, so "  a  b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
            // The space counts too: after 199 characters it is the 200th, and the trim below drops
            // it, leaving 199.
            if (++chars == kTitleLimit) break;
        }
        out += character;
        ++chars;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace history
