#pragma once
// Checks of the plan's decorations, sprite tracks, camera looks, blur,
// spotlight and music against the stage, the source and the frame count.
// Each gives the ready-to-render form or one refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "video_export/job.h"
#include "video_export/plan.h"

namespace video_export {

struct JobError {
    std::string user;
    std::string detail;
};

template <class T>
using Checked = lib::Result<T, JobError>;

inline constexpr const char* kUserPlan = "План выгрузки не сходится с правкой — откройте её заново.";
inline constexpr const char* kUserLook = "Оформление не собралось — откройте правку заново.";
inline constexpr const char* kUserBig = "Правка слишком большая для выгрузки.";
inline constexpr const char* kUserOld = "Настройки выгрузки не читаются — обновите программу.";

JobError job_error(std::string_view user, std::string detail);
// "отрезок {index}: [a, b, c] после {end}"
JobError plan_mismatch(std::size_t index, const std::vector<std::int64_t>& row, std::int64_t previous_end);

// The base64 payload of a data URL (or of bare base64); none when not canonical base64.
std::optional<std::string> strip_data_url(std::string_view text);

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    std::uint8_t colour_type = 0;
    bool has_alpha() const { return colour_type == 4 || colour_type == 6; }
};
std::optional<PngHeader> png_size(std::string_view bytes);

Checked<std::string> decode_png_layer(std::string_view text, std::uint32_t w, std::uint32_t h, bool alpha,
                                      std::string_view name);
Checked<std::string> decode_sprite_png(std::string_view text, std::string_view name);
Checked<SpriteTrack> check_fx_track(const std::vector<FxRow>& rows, std::uint64_t frames, std::int64_t hidden_x,
                                    std::string_view name);
Checked<WebcamLook> check_webcam_layout(const RawWebcam& look, std::uint32_t stage_w, std::uint32_t stage_h);
Checked<std::vector<WebcamLook>> check_webcam_layouts(const std::vector<RawWebcam>& looks, std::uint32_t stage_w,
                                                      std::uint32_t stage_h);
Checked<std::vector<BlurSpan>> check_blur_runs(const std::vector<std::vector<std::int64_t>>& rows, std::uint64_t frames,
                                               std::uint32_t src_w, std::uint32_t src_h);
Checked<SpotPlan> check_spot(const RawSpot& spot, std::uint64_t frames, std::uint32_t src_w, std::uint32_t src_h);
Checked<std::vector<ExportMusicBlock>> check_music(const std::vector<RawMusic>& blocks, std::uint64_t total_ms);

// Whether a name is the form of a music copy kept beside a recording.
bool is_music_copy_name(std::string_view name);

}  // namespace video_export
