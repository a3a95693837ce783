#pragma once
// The loaded, started plug-in the render and stream modes drive, whichever
// format it has.
#include <cstdint>
#include <span>

#include "lib/result.h"

namespace vst_host {

inline constexpr std::uint32_t kMaxBlock = 1024;
inline constexpr std::uint32_t kMaxLatency = 480'000;
inline constexpr double kSampleRate = 48000.0;

class PluginInstance {
public:
    virtual ~PluginInstance() = default;
    // Frames of delay, at most kMaxLatency.
    virtual std::uint32_t latency() = 0;
    // One block of at most kMaxBlock frames (more are cut); the slices hold
    // at least `frames` samples.
    virtual lib::Status process(std::span<const float> in_left, std::span<const float> in_right,
                                std::span<float> out_left, std::span<float> out_right, std::uint32_t frames,
                                bool offline) = 0;
    virtual void stop() = 0;
};

}  // namespace vst_host
