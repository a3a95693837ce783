#pragma once
// The per-part picture: ffmpeg inputs and the filter graph ending in "[out]",
// with named filter instances that a timed command file animates.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "video_export/plan.h"

namespace video_export {

struct PartPiece {
    std::uint64_t first_frame = 0, frame_count = 0;
    double src_start_s = 0;
    std::uint64_t src_len_ms = 0, out_len_ms = 0;
};

struct EncodePart {
    std::vector<PartPiece> pieces;
    std::uint64_t first_frame = 0, frame_count = 0;
};

struct ArgList {
    std::vector<std::string> args;
    std::uint64_t inputs = 0;
};

// Appends the options, "-i" and the url; returns the input's index.
std::uint64_t add_input(ArgList& list, const std::vector<std::string>& options, const std::string& url);

struct FilterLabels {
    std::string overlay, scale, mixer;
};
enum class SpriteKind { Highlight, Ripple, Cursor };
FilterLabels filter_labels(SpriteKind kind, std::uint64_t slot = 0);

using CommandSink = std::function<void(std::uint64_t frame, const std::string& command)>;

// The track's changes after `first` and before `end`, addressed to the labels.
void sprite_commands(const SpriteTrack& track, const FilterLabels& labels, std::uint64_t first, std::uint64_t end,
                     const CommandSink& sink);

// Whether the camera crop changes size somewhere: a zooming export, whose
// commands also tell the scaler behind the crop of each new size.
bool crop_size_changes(const ExportPlan& plan);

// Camera crop, highlight, ripple and cursor commands of the frames [first, end).
void for_each_frame_command(const ExportPlan& plan, std::uint64_t first, std::uint64_t end, const CommandSink& sink);

struct PartGraph {
    ArgList inputs;
    std::string graph;
};

PartGraph segment_graph(const ExportPlan& plan, const EncodePart& part, const std::filesystem::path& video,
                        const ffmpeg::Probe& source, const std::optional<std::string>& command_file, bool gpu);

// "{:.N}" in fixed notation.
std::string fixed(double value, int decimals);

}  // namespace video_export
