#pragma once
// Log and error texts are templates with "{}" places, filled in order.
#include <initializer_list>
#include <string>
#include <string_view>

namespace audio_in {

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);
// Seconds with one decimal, as the closing lines give them.
std::string one_decimal(double value);

}  // namespace audio_in
