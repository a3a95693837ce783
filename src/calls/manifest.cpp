/*
 * Rebuilds a recording's manifest from its history entry, trusting a key only as far as the files
 * on disk bear it out. read_manifest first checks what it cannot do without, then fills in the
 * tracks, the segments and the camera through the small readers above it; these drop or default
 * what is malformed instead of throwing. File paths come from the recording's path and a segment
 * number, not from the entry, except for the finished video's path. delete_work_files is the
 * separate last step, once the work files are no longer needed.
 */
#include "calls/manifest.h"

#include <algorithm>
#include <limits>

#include "screenrec/work_files.h"

namespace recovery {
namespace fs = std::filesystem;
namespace {

// Highest segment number accepted from an entry.
constexpr std::uint32_t kMaxSegment = 10000;
// 48 samples a millisecond at 48 kHz, two bytes each.
constexpr std::int64_t kBytesPerMsPerChannel = 96;

// symlink_status does not follow links, so a link to a file is refused; a missing or unreadable
// path gives false as well.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// An integer that fits a signed 64-bit value; floats do not count.
std::optional<std::int64_t> integer(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return std::nullopt;
}

// Null when the value is no object or lacks the key. The pointer leads into the entry itself and
// is good only while that JSON lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Keeps the items whose number is in range and whose file exists, in the order of the list:
// nothing is sorted and repeated numbers stay. `path_of` makes the path from the recording and the
// number, so video and camera share this code.
template <class PathOf>
std::vector<calls::RecordedSegment> read_segments(const nlohmann::json& list, const fs::path& file, PathOf path_of) {
    std::vector<calls::RecordedSegment> kept;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        const auto* n_value = member(item, "n");
        if (!n_value || !n_value->is_number_integer()) continue;
        const auto n = integer(n_value);
        // The range is checked before the number is narrowed to 32 bits.
        if (!n || *n < 1 || *n > kMaxSegment) continue;
        const auto path = path_of(file, static_cast<std::uint32_t>(*n));
        if (!regular_file(path)) continue;
        calls::RecordedSegment segment;
        segment.n = static_cast<std::uint32_t>(*n);
        // A missing or negative start becomes 0, while a missing length below stays unknown.
        segment.at_ms = std::max<std::int64_t>(integer(member(item, "at_ms")).value_or(0), 0);
        segment.video_ms = integer(member(item, "video_ms"));
        segment.path = path;
        kept.push_back(std::move(segment));
    }
    return kept;
}

// A track needs both an integer lead and its file. The lead may be negative: that track began
// before the video.
std::optional<calls::WorkTrack> read_track(const nlohmann::json* leads, const char* key, const fs::path& path,
                                           std::uint16_t channels) {
    if (!leads || !leads->is_object()) return std::nullopt;
    const auto lead = integer(member(*leads, key));
    if (!lead || !regular_file(path)) return std::nullopt;
    return calls::WorkTrack{path, *lead, channels};
}

// When the track ends on the video's clock, in ms. 960000 bytes of mono with a lead of 500 give
// 500 + 960000 / 96 = 10500; the same bytes in stereo last half as long and give 5500. An
// unreadable size counts as no sound, and zero channels count as one to avoid dividing by zero.
std::int64_t track_end(const calls::WorkTrack& track) {
    std::error_code ec;
    const auto size = fs::file_size(track.path, ec);
    const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
    return track.lead_ms + bytes / (std::max<std::int64_t>(track.channels, 1) * kBytesPerMsPerChannel);
}

// All or nothing: one missing or mistyped key, or no segment left on disk, means no camera.
std::optional<calls::CameraPlan> read_camera(const nlohmann::json& entry, const fs::path& file) {
    const auto offset = integer(member(entry, "camera_offset_ms"));
    const auto* device = member(entry, "camera_device");
    const auto* size = member(entry, "camera_size");
    const auto* segments = member(entry, "camera_segments");
    if (!offset || !device || !device->is_string() || !size || !size->is_array() || size->size() < 2 || !segments ||
        !segments->is_array())
        return std::nullopt;
    // Indexing relies on the check above that the array has at least two elements.
    const auto w = integer(&(*size)[0]);
    const auto h = integer(&(*size)[1]);
    if (!(*size)[0].is_number_integer() || !(*size)[1].is_number_integer() || !w || !h || *w < 0 || *h < 0)
        return std::nullopt;
    auto kept = read_segments(*segments, file, screenrec::camera_segment_path);
    if (kept.empty()) return std::nullopt;
    return calls::CameraPlan{std::move(kept), device->get<std::string>(), *offset, static_cast<std::uint32_t>(*w),
                             static_cast<std::uint32_t>(*h)};
}

}  // namespace

// Refuses an entry without a video path or leads, and one whose first video segment is gone.
// finish_block and one_file keep their defaults.
std::optional<calls::RecordingManifest> read_manifest(const nlohmann::json& entry, const fs::path& file) {
    const auto* video = member(entry, "video");
    if (!video || !video->is_string() || !member(entry, "video_lead_ms")) return std::nullopt;
    const auto video_work = screenrec::video_segment_path(file, 1);
    if (!regular_file(video_work)) return std::nullopt;

    calls::RecordingManifest manifest;
    manifest.output_path = video->get<std::string>();
    manifest.video_work_file = video_work;
    const auto* leads = member(entry, "video_lead_ms");
    manifest.mic = read_track(leads, "mic", screenrec::work_file(file, "mic48.pcm"), 1);
    manifest.sys = read_track(leads, "sys", screenrec::work_file(file, "sys48.pcm"), 2);
    // Starts empty rather than at 0, so that an end below zero is not mistaken for no track. The
    // later end wins: 10500 and 10200 give 10500.
    std::optional<std::int64_t> audio_end;
    for (const auto& track : {manifest.mic, manifest.sys})
        if (track)
            audio_end = std::max(audio_end.value_or(std::numeric_limits<std::int64_t>::min()), track_end(*track));
    manifest.audio_end_ms = audio_end.value_or(0);

    if (const auto* list = member(entry, "video_segments"); list && list->is_array())
        manifest.segments = read_segments(*list, file, screenrec::video_segment_path);
    // A list that does not begin with segment 1 is dropped whole in favour of the first file,
    // already known to exist.
    if (manifest.segments.empty() || manifest.segments.front().n != 1)
        manifest.segments = {calls::RecordedSegment{1, 0, std::nullopt, video_work}};

    // A missing or non-boolean value means separate tracks.
    const auto* separate = member(entry, "video_separate");
    manifest.separate_tracks = separate && separate->is_boolean() ? separate->get<bool>() : true;
    manifest.camera = read_camera(entry, file);
    // Reading therefore changes the disk, also for an entry that has no camera keys.
    if (!manifest.camera) screenrec::camera_segments_cleanup(file);
    if (const auto clean = screenrec::work_file(file, "mic48.clean.pcm"); regular_file(clean))
        manifest.clean_mic_file = clean;
    return manifest;
}

void delete_work_files(const fs::path& file) {
    // One error code serves all removals and is not looked at, so a file that is missing or held
    // does not stop the rest.
    std::error_code ec;
    const auto video = screenrec::video_segment_files(file);
    const auto camera = screenrec::camera_segment_files(file);
    for (const auto& path : video) fs::remove(path, ec);
    for (const auto& path : camera) fs::remove(path, ec);
    fs::remove(screenrec::work_file(file, "mic48.pcm"), ec);
    fs::remove(screenrec::work_file(file, "sys48.pcm"), ec);
}

}  // namespace recovery
