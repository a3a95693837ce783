#include "video_stream/frame_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "ffmpeg/locate.h"
#include "ffmpeg/seconds_arg.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "lib/threads.h"
#include "platform/process.h"
#include "video_stream/hls_decision.h"

namespace video_stream {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameWait = std::chrono::seconds(10);
// Decoded past the newest request: what a playing page fetches next is there.
constexpr std::uint32_t kAhead = 45;
// Kept in all: a step back over the last seconds needs no new run.
constexpr std::size_t kKeep = 90;
// A request this far past the decoded part starts a run there instead.
constexpr std::uint32_t kFar = 60;
constexpr std::size_t kMaxDecoders = 2;
constexpr std::size_t kErrorKeep = 4096;

struct Decoder {
    std::uint32_t pid = 0;
    std::filesystem::path source;
    std::uint32_t height = 0;  // as asked
    std::uint32_t first = 0;   // the number of frames.front()
    std::deque<std::string> frames;
    std::uint32_t asked = 0;  // the newest request's frame: decoding stays kAhead past it
    std::uint64_t newest = 0;
    bool eof = false;      // its output closed
    bool stopped = false;  // replaced: its reader leaves
    bool lowered = false;  // below normal priority since its lead was first full
    std::optional<platform::ExitStatus> ended;
    std::string errors;

    std::uint32_t end() const { return first + static_cast<std::uint32_t>(frames.size()); }
};

// Everything under g_lock; g_changed wakes the readers and the requests.
// Never destroyed: a reader waiting for the page still waits on them while
// the statics unwind at exit, and a condition destroyed under a waiter
// blocks the exit for good.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
auto& g_decoders = *new std::map<std::string, std::shared_ptr<Decoder>>;
auto& g_newest = *new std::map<std::string, std::uint64_t>;
std::uint64_t g_tickets = 0;

void read_frames(const platform::Fd& pipe, const std::shared_ptr<Decoder>& d) {
    JpegSplitter split;
    std::string block(64 * 1024, '\0');
    for (;;) {
        const auto got = platform::read_some(pipe, block.data(), block.size());
        if (!got || *got == 0) break;
        for (auto& picture : split.feed(std::string_view(block.data(), *got))) {
            std::unique_lock lock(g_lock);
            g_changed.wait(lock, [&] { return d->stopped || d->end() < d->asked + kAhead; });
            if (d->stopped) return;
            d->frames.push_back(std::move(picture));
            // What the page waits on came at normal priority; the rest is read ahead.
            if (!d->lowered && d->end() >= d->asked + kAhead) {
                d->lowered = true;
                platform::lower_child_priority(d->pid);
            }
            while (d->frames.size() > kKeep) {
                d->frames.pop_front();
                ++d->first;
            }
            g_changed.notify_all();
        }
    }
    std::lock_guard lock(g_lock);
    d->eof = true;
    g_changed.notify_all();
}

void read_errors(const platform::Fd& pipe, const std::shared_ptr<Decoder>& d) {
    char block[4096];
    for (;;) {
        const auto got = platform::read_some(pipe, block, sizeof block);
        if (!got || *got == 0) return;
        std::lock_guard lock(g_lock);
        d->errors += ffmpeg::lossy_utf8(std::string_view(block, *got));
        if (d->errors.size() > 2 * kErrorKeep) d->errors.erase(0, d->errors.size() - kErrorKeep);
    }
}

// An even height no taller than the stream's (the picture's chroma is halved
// both ways): asked heights that give the same pictures share a decoder.
std::uint32_t picture_height(const StreamInfo& stream, std::uint32_t asked) {
    return asked > 0 && asked < stream.height ? std::max(2u, asked & ~1u) : stream.height;
}

// Under g_lock. A stopped run's reader leaves at its next picture; the kill
// closes its pipe meanwhile.
void stop_decoder(std::map<std::string, std::shared_ptr<Decoder>>::iterator it) {
    auto& d = *it->second;
    d.stopped = true;
    g_changed.notify_all();
    if (!d.ended) {
        platform::kill_child(d.pid);
        (void)platform::wait_child(d.pid);
        ffmpeg::unregister_pausable(d.pid);
    }
    g_decoders.erase(it);
}

// Under g_lock, once the run's output closed: its exit is read.
void reap(Decoder& d) {
    if (d.ended) return;
    const auto status = platform::wait_child(d.pid);
    d.ended = status ? *status : platform::ExitStatus{true, 9};
    ffmpeg::unregister_pausable(d.pid);
}

// Under g_lock. Error: the text the request answers with.
lib::Status start_decoder(const std::string& id, const StreamInfo& stream, std::uint32_t n, std::uint32_t height,
                          std::uint64_t ticket) {
    if (const auto own = g_decoders.find(id); own != g_decoders.end()) stop_decoder(own);
    if (g_decoders.size() >= kMaxDecoders)
        stop_decoder(std::min_element(g_decoders.begin(), g_decoders.end(), [](const auto& a, const auto& b) {
            return a.second->newest < b.second->newest;
        }));
    const auto ffmpeg_path = ffmpeg::locate();
    if (!ffmpeg_path) return lib::fail(ffmpeg_path.error());
    platform::ChildSpec launch;
    launch.program = *ffmpeg_path;
    launch.args = frame_decoder_args(stream, n, height, 2);
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail("FFmpeg не запустился: " + child.error());
    ffmpeg::register_pausable(child->pid, ffmpeg::Pausable::Preview);
    auto d = std::make_shared<Decoder>();
    d->pid = child->pid;
    d->source = stream.source;
    d->height = height;
    d->first = d->asked = n;
    d->newest = ticket;
    try {
        auto out = std::make_shared<platform::Fd>(std::move(child->out));
        auto err = std::make_shared<platform::Fd>(std::move(child->err));
        lib::spawn_thread({}, [out, d] { read_frames(*out, d); }).detach();
        lib::spawn_thread({}, [err, d] { read_errors(*err, d); }).detach();
    } catch (const std::system_error& e) {
        d->stopped = true;
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);
        ffmpeg::unregister_pausable(child->pid);
        return lib::fail(std::string("FFmpeg не запустился: ") + e.what());
    }
    g_decoders[id] = std::move(d);
    return {};
}

}  // namespace

std::vector<std::string> JpegSplitter::feed(std::string_view bytes) {
    std::vector<std::string> done;
    std::size_t from = pending_.empty() ? 0 : pending_.size() - 1;
    pending_.append(bytes);
    for (;;) {
        const auto mark = pending_.find("\xFF\xD9", from);
        if (mark == std::string::npos) break;
        done.push_back(pending_.substr(0, mark + 2));
        pending_.erase(0, mark + 2);
        from = 0;
    }
    return done;
}

std::uint32_t frame_count(const StreamInfo& stream) {
    const double frames = std::ceil(stream.duration * kFramesPerSecond);
    return frames < 1 ? 1 : static_cast<std::uint32_t>(std::min(frames, 4.0e9));
}

std::vector<std::string> frame_decoder_args(const StreamInfo& stream, std::uint32_t n, std::uint32_t height,
                                            unsigned threads) {
    return {"-hide_banner",
            "-nostdin",
            "-v",
            "error",
            "-ss",
            ffmpeg::seconds_arg(static_cast<double>(n) / kFramesPerSecond),
            "-i",
            ffmpeg::file_arg(stream.source),
            "-map",
            "0:v:0",
            "-an",
            "-sn",
            "-vf",
            "fps=" + std::to_string(kFramesPerSecond) + ",scale=-2:'min(" +
                    std::to_string(picture_height(stream, height)) + ",ih)'",
            "-pix_fmt",
            "yuvj420p",
            "-c:v",
            "mjpeg",
            "-q:v",
            "5",
            "-threads",
            std::to_string(threads),
            "-f",
            "image2pipe",
            "pipe:1"};
}

SegmentOutcome wait_for_frame(const std::string& id, const StreamInfo& stream, std::uint32_t n, std::uint32_t height) {
    const auto deadline = Clock::now() + kFrameWait;
    height = picture_height(stream, height);
    std::unique_lock lock(g_lock);
    const std::uint64_t ticket = g_newest[id] = ++g_tickets;
    for (;;) {
        const auto it = g_decoders.find(id);
        const auto d = it == g_decoders.end() || it->second->source != stream.source || it->second->height != height
                               ? nullptr
                               : it->second;
        if (d && n >= d->first && n < d->end()) {
            d->asked = n;
            d->newest = ticket;
            g_changed.notify_all();
            return d->frames[n - d->first];
        }
        bool restart = !d || n < d->first || n > d->end() + kFar;
        if (d && !restart && d->eof) {
            reap(*d);
            if (d->ended->success()) {
                // The last frames of a duration that ffmpeg rounds down: the end's picture.
                if (!d->frames.empty()) return d->frames.back();
                // A run started in the last frame's time decodes nothing: a second earlier it has the end.
                if (d->first == 0 || g_newest[id] != ticket) return PastEnd{};
                const std::uint32_t earlier = d->first > kFramesPerSecond ? d->first - kFramesPerSecond : 0;
                if (auto started = start_decoder(id, stream, earlier, height, ticket); !started)
                    return SegmentFailure{started.error()};
                continue;
            }
            if (d->end() == d->first) return SegmentFailure{"FFmpeg не читает ролик: " + stderr_summary(d->errors)};
            restart = true;
        }
        const bool newest = g_newest[id] == ticket;
        if (restart && newest) {
            if (auto started = start_decoder(id, stream, n, height, ticket); !started)
                return SegmentFailure{started.error()};
            continue;
        }
        if (d && newest) {
            d->asked = n;
            d->newest = ticket;
            g_changed.notify_all();
        }
        if (g_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return SegmentFailure{"FFmpeg не успел за 10 с"};
    }
}

}  // namespace video_stream
