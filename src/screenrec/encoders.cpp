/*
 * Finds which H.264 encoders an ffmpeg binary can run, orders them by how earlier captures went
 * and turns a chosen name into arguments. Asking ffmpeg launches processes and is the slow step;
 * ordering is a pure function over a list and a copy of the memory, so no lock is held meanwhile.
 * The memory is one process-wide pair of names behind g_memory_lock.
 */
#include "screenrec/encoders.h"

#include <algorithm>
#include <mutex>

#include "ffmpeg/pipe.h"
#include "ffmpeg/probe.h"
#include "screenrec/capture_process.h"
#include "screenrec/windows/child_wait.h"

namespace screenrec {
namespace {

std::mutex g_memory_lock;
EncoderMemory g_memory;

// Leaves the list alone when the name is unset or not in it, so a remembered encoder that this
// ffmpeg lacks is not brought back.
void move_to(std::vector<std::string>& list, const std::optional<std::string>& name, bool front) {
    if (!name) return;
    const auto it = std::find(list.begin(), list.end(), *name);
    if (it == list.end()) return;
    std::string taken = std::move(*it);
    list.erase(it);
    list.insert(front ? list.begin() : list.end(), std::move(taken));
}

}  // namespace

std::vector<std::string> pick_encoder(const std::filesystem::path& ffmpeg) {
    const auto query = run_capture_output(ffmpeg, {"-hide_banner", "-encoders"}, std::chrono::seconds(20));
    if (!query) return {};
    const std::string listed = ffmpeg::lossy_utf8(query->out);
    std::vector<std::string> usable;
    for (const auto& name : kEncoderCandidates) {
        if (listed.find(name) == std::string::npos) continue;
        // Runs only for listed names, so an absent encoder costs no trial encode.
        if (name != "libx264" && !ffmpeg::encoder_works(ffmpeg, {"-c:v", std::string(name)})) continue;
        usable.emplace_back(name);
    }
    return usable;
}

EncoderMemory encoder_memory() {
    std::lock_guard lock(g_memory_lock);
    return g_memory;
}

void mark_encoder_working(const std::string& name) {
    std::lock_guard lock(g_memory_lock);
    g_memory.working = name;
    // Keeps one name from being both working and failed; the latest mark wins.
    if (g_memory.failed == name) g_memory.failed.reset();
}

void mark_encoder_failed(const std::string& name) {
    std::lock_guard lock(g_memory_lock);
    g_memory.failed = name;
    if (g_memory.working == name) g_memory.working.reset();
}

void forget_encoders() {
    {
        std::lock_guard lock(g_memory_lock);
        g_memory = {};
    }
    // Called after the block has released g_memory_lock, so the two resets do not nest.
    forget_capture_probe();
}

std::vector<std::string> order_encoders(std::vector<std::string> list, const EncoderMemory& memory) {
    // With nvenc, qsv, libx264 in the list, nvenc failed and libx264 working, the result is
    // libx264, qsv, nvenc.
    move_to(list, memory.failed, false);
    move_to(list, memory.working, true);
    return list;
}

std::vector<std::string> encoder_args(const std::string& name, std::uint32_t quality) {
    const std::string q = std::to_string(quality);
    std::vector<std::string> args = {"-c:v", name};
    if (name == "h264_nvenc") {
        args.insert(args.end(), {"-preset", "p4", "-tune", "hq", "-rc", "vbr", "-cq:v", q, "-b:v", "0"});
    } else if (name == "h264_qsv") {
        args.insert(args.end(), {"-preset", "medium", "-global_quality", q});
    } else if (name == "h264_amf") {
        args.insert(args.end(), {"-quality", "speed", "-rc", "qvbr", "-qvbr_quality_level", q});
    } else if (name == "libx264") {
        args.insert(args.end(), {"-preset", "ultrafast", "-tune", "zerolatency", "-crf", q});
    } else {
        // h264_mf and unknown names land here: a fixed bitrate, with quality ignored.
        args.insert(args.end(), {"-b:v", "4M"});
    }
    return args;
}

}  // namespace screenrec
