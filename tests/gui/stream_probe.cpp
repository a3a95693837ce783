// Plays a video through the program's own stream in the main window: the
// command video_stream_open, then the vlvideo scheme (hls.js where the engine
// has Media Source, else its own HLS playback), then a seek to 20 s. Prints
// one JSON line per step and ends with 0 when every step ran.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"

using probe::finish;
using probe::poll;
using probe::print;

namespace {

// Starts the player once; every later run reports where it is.
constexpr const char* kPlayer = R"(
if (!window.__player) {
  const opened = await window.__VL__.core.invoke('video_stream_open', {file: window.__clip});
  const url = window.__VL__.core.convertFileSrc('', 'vlvideo') + opened.sid + '/index.m3u8';
  const video = document.createElement('video');
  video.muted = true;
  document.body.append(video);
  window.__player = {video, opened, mode: ''};
  if (!window.Hls) await new Promise((resolve) => {
    const s = document.createElement('script');
    s.src = './vendor/hls.light.min.js';
    s.onload = s.onerror = resolve;
    document.head.append(s);
  });
  if (window.Hls && window.Hls.isSupported()) {
    const hls = new window.Hls({enableWorker: false});
    hls.on(window.Hls.Events.ERROR, (_, d) => { if (d.fatal) window.__player.error = d.details; });
    hls.loadSource(url);
    hls.attachMedia(video);
    window.__player.mode = 'hls.js';
  } else {
    video.src = url;
    video.onerror = () => { window.__player.error = String(video.error && video.error.code); };
    window.__player.mode = 'native';
  }
  video.play().catch(() => {});
}
const p = window.__player;
return {sid: p.opened.sid, ms: p.opened.ms, mode: p.mode, error: p.error || null,
        time: p.video.currentTime, width: p.video.videoWidth};
)";

bool past(const nlohmann::json& v, double seconds) {
    return v.is_object() && (!v["error"].is_null() || v.value("time", 0.0) > seconds);
}

}  // namespace

int main() {
    const char* clip = std::getenv("VELMORA_PROBE_CLIP");
    if (!clip) return 4;
    const std::string setup = "window.__clip = " + nlohmann::json(clip).dump() + ";";
    return probe::run_main_window("проверка потока", [setup] {
        poll(
                "if (document.documentElement.dataset.bridge !== 'ready') return null;" + setup + kPlayer,
                [](const nlohmann::json& v) { return past(v, 1); },
                [](const nlohmann::json& started) {
                    print("play", started);
                    poll(
                            "if (!window.__seeked) { window.__seeked = true; window.__player.video.currentTime = 20; "
                            "}" + std::string(kPlayer),
                            [](const nlohmann::json& v) { return past(v, 21); },
                            [](const nlohmann::json& seeked) {
                                print("seek", seeked);
                                finish(0);
                            });
                },
                600);
    });
}
