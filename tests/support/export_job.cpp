/*
 * Makes the inputs of export tests with ffmpeg-style arguments passed to make_media(), describes a
 * minimal job as JSON, supplies stub intake services, and polls the export queue for the result. A
 * test makes a recording, hands it to test_services(), submits a job and passes its id to
 * wait_final().
 */
#include "support/export_job.h"

#include <chrono>
#include <thread>

#include "lib/base64.h"
#include "support/media.h"
#include "support/temp_env.h"
#include "video_export/queue.h"

namespace testsupport {

namespace fs = std::filesystem;

void make_recording(const fs::path& path, double seconds, int w, int h, int fps, int audio_streams) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                             ":rate=" + std::to_string(fps) + ":duration=" + d};
    // Each stream is its own input with its own pitch: 300, 500, 700 Hz and so on.
    for (int i = 0; i < audio_streams; ++i) {
        const bool mono = audio_streams == 3 && i == 2;
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=" + std::to_string(300 + 200 * i) + ":sample_rate=48000:duration=" + d});
        (void)mono;
    }
    args.insert(args.end(), {"-map", "0:v"});
    // Input 0 is the picture, so audio stream i comes from input i + 1.
    for (int i = 0; i < audio_streams; ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    // Channel counts are set per output stream: with three streams they are 2, 2 and 1, otherwise
    // 2 for each.
    for (int i = 0; i < audio_streams; ++i)
        args.insert(args.end(), {"-ac:a:" + std::to_string(i), audio_streams == 3 && i == 2 ? "1" : "2"});
    // The "file:" prefix keeps a colon in the path from being read as a protocol, and the explicit
    // format makes the file's extension irrelevant.
    args.insert(args.end(), {"-shortest", "-f", "mp4", "file:" + fs::absolute(path).string()});
    make_media(args);
}

std::string png_data_url(int w, int h, bool alpha, const std::string& colour) {
    // The process id keeps test processes running side by side apart: process 4242 asking for
    // 32x16 red with alpha writes velmora-png-4242-32x16reda.png.
    const fs::path file =
            fs::temp_directory_path() / ("velmora-png-" + std::to_string(::getpid()) + "-" + std::to_string(w) + "x" +
                                         std::to_string(h) + colour + (alpha ? "a" : "") + ".png");
    // The colour source keeps to even sizes; the scale gives any size.
    make_media({"-f", "lavfi", "-i", "color=c=" + colour + ":s=16x16", "-vf",
                "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor", "-frames:v", "1",
                "-pix_fmt", alpha ? "rgba" : "rgb24", "-f", "image2", "file:" + file.string()});
    const auto bytes = read_text(file);
    fs::remove(file);
    return "data:image/png;base64," + lib::base64_encode(bytes);
}

// json::array is spelled out so a list holding one list keeps both levels: 5000 ms gives segments
// [[0, 5000]].
nlohmann::json plain_job(const std::string& key, const std::string& format, int fps, int w, int h, std::int64_t ms) {
    return {{"key", key},
            {"format", format},
            {"fps", fps},
            {"stage", {{"w", w}, {"h", h}}},
            {"segments", nlohmann::json::array({nlohmann::json::array({0, ms})})},
            {"content", {{"x", 0}, {"y", 0}, {"w", w}, {"h", h}}},
            {"camera", nlohmann::json::array({nlohmann::json::array({0, 0, 0, w, h})})}};
}

video_export::IntakeServices test_services(const fs::path& video, std::optional<std::uint64_t> free) {
    video_export::IntakeServices s;
    // The key is ignored. The path is captured by value because the services outlive this call's
    // argument.
    s.resolve = [video](const std::string&) -> lib::Result<video_export::SourceRecording> {
        return video_export::SourceRecording{video, video, video.stem().string(), false};
    };
    s.find_plugin = [](const fs::path&, const std::string&) -> lib::Result<fs::path> { return lib::fail("нет"); };
    s.was_save_answer = [](const fs::path&) { return true; };
    // Without a value, free_space stays as IntakeServices sets it up.
    if (free) s.free_space = [free](const fs::path&) { return free; };
    return s;
}

nlohmann::json wait_final(std::uint64_t id, int seconds) {
    auto& q = video_export::export_queue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Held for one scan only, so the queue can go on between polls; the returned status is
            // a copy.
            std::lock_guard lock(q.lock);
            for (const auto& s : q.recent)
                if (s["id"] == id) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A timeout gives a JSON null, which a caller can tell from a status object.
    return nullptr;
}

}  // namespace testsupport
