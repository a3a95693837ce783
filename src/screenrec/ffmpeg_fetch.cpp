#include "screenrec/ffmpeg_fetch.h"

#include <system_error>

#include "lib/threads.h"
#include "logs/log.h"
#include "models/components.h"

namespace screenrec {

void download_ffmpeg_thread() {
    // Another fetch of components already runs and brings ffmpeg with it.
    if (models::try_take_components()) {
        models::ComponentsGuard release_gate;
        const auto fetched = models::ensure_components(models::kComponentFfmpeg);
        if (!fetched) logs::warn("запись экрана: FFmpeg не скачался: " + fetched.error());
    }
    ffmpeg_downloading.store(false, std::memory_order_release);
}

void ensure_ffmpeg_download() {
    if (ffmpeg_downloading.exchange(true)) return;
    try {
        lib::spawn_thread("", download_ffmpeg_thread).detach();
    } catch (const std::system_error& e) {
        // Otherwise the flag would stay set and no later start could fetch.
        logs::warn(std::string("запись экрана: загрузка FFmpeg не запустилась: ") + e.what());
        ffmpeg_downloading.store(false, std::memory_order_release);
    }
}

}  // namespace screenrec
