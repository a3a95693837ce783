#include "calls/ffmpeg_timed.h"

#include <algorithm>

#include "ffmpeg/locate.h"
#include "lib/text.h"
#include "screenrec/windows/child_wait.h"

namespace recording {

std::int64_t ffmpeg_deadline_ms(std::int64_t length_ms) {
    return std::max<std::int64_t>(std::max<std::int64_t>(length_ms, 0) / 10, 600'000);
}

std::string last_error_line(std::string_view err, std::size_t limit) {
    const std::string text = text::make_valid(err);
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string line = text::trim(std::string_view(text).substr(start, end - start));
        if (!line.empty()) last = std::move(line);
        start = end + 1;
    }
    return text::first_chars(last, limit);
}

lib::Status run_ffmpeg_timed(const std::vector<std::string>& args, std::int64_t length_ms) {
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());
    const auto ran =
            screenrec::run_capture_output(*ffmpeg, args, std::chrono::milliseconds(ffmpeg_deadline_ms(length_ms)));
    if (!ran) return lib::fail("сборка видео: " + ran.error());
    if (ran->status.success()) return {};
    return lib::fail("сборка видео: " + last_error_line(ran->err, 200));
}

}  // namespace recording
