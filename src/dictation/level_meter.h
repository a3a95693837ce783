#pragma once
// The microphone's level, waveform and 24-band spectrum for the dictation orb.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

namespace dictation {

class LevelMeter {
public:
    static constexpr std::size_t kRing = 512;
    static constexpr std::size_t kBands = 24;
    static constexpr std::size_t kWavePoints = 48;

    LevelMeter();
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    void push_block(std::span<const float> block);
    // The "dictation:level" payload; advances the floors and the display, so
    // it is called only for an event really sent.
    nlohmann::json make_event();

    float level() const { return level_; }

private:
    struct Fft;
    float level_ = 0.0f;
    std::array<float, kRing> ring_{};
    std::size_t write_ = 0;
    std::array<float, kRing> window_{};
    std::array<float, kBands> floors_{};
    std::array<float, kBands> display_{};
    std::uint32_t frames_ = 0;
    std::unique_ptr<Fft> fft_;
};

}  // namespace dictation
