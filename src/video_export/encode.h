#pragma once
// Rendering one checked export: parts with their graphs and encoders, the
// sound, the final pass for the format, and placing the result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/work_file.h"
#include "lib/result.h"
#include "video_export/graph.h"
#include "video_export/plan.h"
#include "video_export/progress.h"

namespace video_export {

inline constexpr const char* kNoFfmpeg = "Не найден FFmpeg — без него выгрузка не работает.";
using ffmpeg::kDiskFull;
using ffmpeg::kFfmpegFailed;
using ffmpeg::kVideoFolderReadOnly;

struct EncodedFile {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

template <class T>
using Rendered = lib::Result<T, ExportError>;

Rendered<EncodedFile> encode(const ExportTask& task, const ExportProgress& progress,
                             const std::filesystem::path& ffmpeg, const std::filesystem::path& work,
                             const std::filesystem::path& export_dir, const std::string& name);

using ffmpeg::ffmpeg_error_text;
using ffmpeg::write_work_file;

// The output frames split into bounded parts.
std::vector<EncodePart> plan_parts(const ExportPlan& plan);

struct EncoderCandidate {
    std::string name;
    std::vector<std::string> args;
};
std::vector<std::string> pick_hw_encoder(const std::filesystem::path& ffmpeg);
std::vector<EncoderCandidate> encoder_candidates(const std::vector<std::string>& names);
// "1".."4": the logical processors less one.
std::string encoder_threads(std::optional<unsigned> processors);

struct ExportAudioTrack {
    std::optional<std::filesystem::path> rendered;
    std::optional<std::filesystem::path> own_file;
    std::string label;
    std::uint64_t stream = 0;
    std::uint32_t channels = 2;
    float gain = 1;
};
std::vector<ExportAudioTrack> plan_audio_tracks(const ExportPlan& plan, const ffmpeg::Probe& source);

// The chain of the track labelled "mic", "sys" or anything else (the mix).
const std::vector<live_filters::AudioFilter>& chain_for_track(const ExportPlan& plan, const std::string& label);
// An enabled filter in its chain, or a clean copy of its own to read.
bool track_needs_render(const ExportPlan& plan, const ExportAudioTrack& track);
// Renders each track that needs it into raw stereo float in the work folder
// (its `rendered`), progress weighted by the tracks' filter counts.
Rendered<lib::Ok> render_filtered_tracks(const ExportTask& task, const ExportProgress& progress,
                                         const std::filesystem::path& ffmpeg, const std::filesystem::path& work,
                                         std::vector<ExportAudioTrack>& tracks, double start, double span);

// The voice mix into "audio.pcm" (s16le, 48 kHz stereo, 192 bytes per ms).
Rendered<lib::Ok> mix_audio(const ExportTask& task, const ExportProgress& progress, const std::filesystem::path& ffmpeg,
                            const std::filesystem::path& work, const std::vector<ExportAudioTrack>& tracks,
                            double start, double span);
std::uint64_t add_mixed_audio_input(ArgList& list);
std::string music_filter(const std::vector<ExportMusicBlock>& blocks, bool voice, std::uint64_t voice_input,
                         std::uint64_t total_ms, ArgList& list);
// The mix graph of one chunk of segments.
std::string chunk_graph(const std::vector<ExportSegment>& chunk, const std::vector<ExportAudioTrack>& tracks,
                        const std::filesystem::path& video, ArgList& list);

struct FinalPass {
    std::filesystem::path ffmpeg, work;
    const ExportProgress* progress = nullptr;
    double duration_us = 1;
    // The animated WebP encoder reports no output time until it ends, so its
    // pass counts the frames written out of `frames`.
    bool by_frames = false;
    std::uint64_t frames = 1;
};
// "file 'v0000.mp4'" lines, each with the part's exact duration: the demuxer
// would otherwise place every next part at its file's duration in whole ms.
std::string part_list(const std::vector<EncodePart>& parts, std::uint32_t fps);
Rendered<lib::Ok> concat_parts(const FinalPass& pass, std::vector<std::string> args, double start, double span);
void remove_part_files(std::size_t parts, const std::filesystem::path& work);
std::string result_name(const std::string& base, Format format);
lib::Result<std::filesystem::path, std::error_code> place_result(const std::filesystem::path& file,
                                                                 const std::filesystem::path& folder,
                                                                 const std::string& name);
lib::Result<std::filesystem::path, std::error_code> place_at_dest(const std::filesystem::path& file,
                                                                  const std::filesystem::path& dest);
ExportError place_failed(const std::string& error);

// Renames, or across file systems copies through ".{name}.part" in the folder and renames that.
lib::Result<void, std::error_code> move_into_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                                                    const std::filesystem::path& folder, const std::string& name);

// The runner's outcome as the export's: Ffmpeg for a failed run, Cancelled for a stopped one.
Rendered<lib::Ok> run_result(const ffmpeg::RunResult& result);

std::string part_name(char letter, std::size_t p, std::string_view ext);

}  // namespace video_export
