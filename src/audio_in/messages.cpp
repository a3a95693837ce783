/*
 * Builds message texts by a single left-to-right pass over a template, and formats numbers for
 * them.
 */
#include "audio_in/messages.h"

#include <cstdio>

namespace audio_in {

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Once the values run out, a "{}" stays as it is; inserted text is not scanned for places.
        if (tmpl.compare(i, 2, "{}") == 0 && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace audio_in
