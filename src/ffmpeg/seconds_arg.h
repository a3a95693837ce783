#pragma once
// A time or a factor as ffmpeg's arguments take it: "12.500".
#include <string>

namespace ffmpeg {

std::string seconds_arg(double value);

}  // namespace ffmpeg
