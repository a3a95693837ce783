#pragma once
// The H.264 encoder of a screen or camera recording: which ones this ffmpeg
// can run, in which order to try them, and their arguments.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace screenrec {

// Candidates in the order of preference, hardware first.
inline constexpr std::array<std::string_view, 5> kEncoderCandidates = {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf",
                                                                       "libx264"};

// The candidates this ffmpeg lists, in table order. A hardware encoder counts
// only when a one-frame encode with it succeeds (builds list encoders whose
// device is absent); libx264 is taken as listed. Empty when ffmpeg cannot be asked.
std::vector<std::string> pick_encoder(const std::filesystem::path& ffmpeg);

struct EncoderMemory {
    std::optional<std::string> working;  // the last encoder a screen capture started with
    std::optional<std::string> failed;   // the last one whose capture ended by itself
};

// A copy of the process-wide memory.
EncoderMemory encoder_memory();
void mark_encoder_working(const std::string& name);
void mark_encoder_failed(const std::string& name);
// For tests: the memory as at program start, ffmpeg's encoders asked anew.
void forget_encoders();

// The failed encoder moved to the end, then the working one to the front.
std::vector<std::string> order_encoders(std::vector<std::string> list, const EncoderMemory& memory);

// "-c:v", the name and its quality arguments.
std::vector<std::string> encoder_args(const std::string& name, std::uint32_t quality);

}  // namespace screenrec
