/*
 * Rounds to three decimals, so 0.0016 is written as "0.002".
 */
#include "ffmpeg/seconds_arg.h"

#include <cstdio>

namespace ffmpeg {

std::string seconds_arg(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace ffmpeg
