#pragma once
// Where a road of the real program runs, as a value parameter: the desktop
// (with a compositing manager or openbox alone), the sound server users
// have (PulseAudio or PipeWire's pulse server), and whether every processor
// is busy beside it. A road's rows pick the settings it runs in; a busy row
// keeps a loop on each processor from its start to its end.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/cpu_load.h"
#include "support/sound_server.h"

namespace guitest {

struct RoadSetting {
    bool composited = false;
    testsupport::SoundServerKind server = testsupport::SoundServerKind::PulseAudio;
    bool loaded = false;
};

// "Composited_PulseAudio", "Plain_PipeWire_Loaded": plain names for ctest.
inline std::string road_setting_name(const RoadSetting& setting) {
    return std::string(setting.composited ? "Composited" : "Plain") + "_" + testing::PrintToString(setting.server) +
           (setting.loaded ? "_Loaded" : "");
}

inline void PrintTo(const RoadSetting& setting, std::ostream* out) { *out << road_setting_name(setting); }

template <class Param>
std::string road_setting_name(const testing::TestParamInfo<Param>& info) {
    return road_setting_name(info.param);
}

// Every pair of two settings in four rows (each desktop with each server,
// each of them quiet and loaded), for a road whose one recording carries all
// its checks: each setting's value meets each of the other two's values in
// one row, rather than every mix of the three in eight.
inline const auto kPairwiseRoadSettings =
        testing::Values(RoadSetting{false, testsupport::SoundServerKind::PulseAudio, false},
                        RoadSetting{false, testsupport::SoundServerKind::PipeWire, true},
                        RoadSetting{true, testsupport::SoundServerKind::PulseAudio, true},
                        RoadSetting{true, testsupport::SoundServerKind::PipeWire, false});

// Every processor busy while it lives, when the setting asks for it.
class LoadBeside {
public:
    explicit LoadBeside(bool loaded) {
        if (loaded) load_.emplace();
    }

private:
    std::optional<testsupport::CpuLoad> load_;
};

}  // namespace guitest
