/*
 * Turns encoder names, a processor count, ffmpeg run outcomes and part numbers into the arguments,
 * errors and file names the export works with. None of it keeps state between calls. The hardware
 * probe tries each encoder with the arguments the candidate list gives for it, so a reported name
 * has already worked with exactly those.
 */
#include <fstream>
#include <thread>

#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "logs/log.h"
#include "video_export/encode.h"

namespace video_export {

std::vector<std::string> pick_hw_encoder(const std::filesystem::path& ffmpeg) {
    std::vector<std::string> found;
    // The build may list an encoder whose device this machine lacks: each
    // listed one encodes a frame with its export arguments first.
    for (const char* name : {"h264_nvenc", "h264_amf", "h264_qsv"})
        if (ffmpeg::has_encoder(ffmpeg, name) && ffmpeg::encoder_works(ffmpeg, encoder_candidates({name}).front().args))
            found.emplace_back(name);
    return found;
}

// Keeps the order of the names and silently drops one that has no branch here. pick_hw_encoder
// takes front() of a one-name result, so a name it probes needs a branch.
std::vector<EncoderCandidate> encoder_candidates(const std::vector<std::string>& names) {
    std::vector<EncoderCandidate> out;
    for (const auto& name : names) {
        if (name == "h264_nvenc")
            out.push_back({name,
                           {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr", "-cq", "20", "-b:v",
                            "0", "-profile:v", "high"}});
        else if (name == "h264_amf")
            out.push_back({name, {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "20", "-qp_p", "20", "-qp_b", "20"}});
        else if (name == "h264_qsv")
            out.push_back({name, {"-c:v", "h264_qsv", "-global_quality", "20"}});
    }
    return out;
}

std::string encoder_threads(std::optional<unsigned> processors) {
    // Zero is handled with unknown, since 0 - 1 would wrap round and clamp to 4. Otherwise 1 gives
    // "1", 4 gives "3" and 16 gives "4".
    if (!processors || *processors == 0) return "2";
    return std::to_string(std::clamp<unsigned>(*processors - 1, 1, 4));
}

Rendered<lib::Ok> run_result(const ffmpeg::RunResult& result) {
    switch (result.kind) {
        case ffmpeg::RunResult::Kind::Done:
            return lib::Ok{};
        case ffmpeg::RunResult::Kind::Stopped:
            return lib::fail(ExportError{Cancelled{}});
        case ffmpeg::RunResult::Kind::SpawnFailed:
            return lib::fail(ExportError{UserError{kNoFfmpeg}});
        default:
            return lib::fail(ExportError{FfmpegError{result.text}});
    }
}

// part_name('v', 7, "mp4") gives "v0007.mp4"; from 10000 on the number simply gets longer.
std::string part_name(char letter, std::size_t p, std::string_view ext) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%04zu.", letter, p);
    return buf + std::string(ext);
}

}  // namespace video_export
