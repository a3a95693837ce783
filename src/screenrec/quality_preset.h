#pragma once
// The four quality choices of a screen recording.
#include <array>
#include <cstdint>
#include <string_view>

namespace screenrec {

struct QualityPreset {
    std::string_view key;     // the value of recording.quality
    std::string_view short_;  // the label shown to the user
    std::string_view weight;  // the size hint shown to the user
    double gb_per_hour = 0;
    std::uint32_t height = 0;   // the picture is scaled down to it, never up
    std::uint32_t quality = 0;  // the encoder's constant-quality value
};

inline constexpr std::array<QualityPreset, 4> kQualityPresets = {{
        {"high", "4K", "≈7 ГБ/ч", 7.0, 2160, 21},
        {"medium", "1080p", "≈2,5 ГБ/ч", 2.5, 1080, 24},
        {"low", "720p", "≈1,3 ГБ/ч", 1.3, 720, 27},
        {"economy", "480p", "≈0,7 ГБ/ч", 0.7, 480, 30},
}};

}  // namespace screenrec
