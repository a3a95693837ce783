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
#include <utility>
#include <variant>

#include "ffmpeg/locate.h"
#include "ffmpeg/seconds_arg.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "lib/threads.h"
#include "platform/process.h"
#include "video_stream/hls_decision.h"
#include "video_stream/idle_sweep.h"
#include "video_stream/yuv_pixels.h"

namespace video_stream {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameWait = std::chrono::seconds(10);
// Decoded past the newest request: what a playing page fetches next is there.
// Raw pictures are megabytes each: a few frames' lead is all they need, as
// the program takes them straight from the decoder.
constexpr std::uint32_t kAhead = 45;
constexpr std::uint32_t kRawAhead = 4;
// Kept in all: a step back over the last seconds needs no new run.
constexpr std::size_t kKeep = 90;
constexpr std::size_t kRawKeep = 6;
// A request this far past the decoded part starts a run there instead.
constexpr std::uint32_t kFar = 60;
// A decoder no request read this long ends; one asked again within it goes on.
constexpr auto kDecoderIdleLife = std::chrono::seconds(10);
// A stream's JPEG and raw decoders and one of another stream's.
constexpr std::size_t kMaxDecoders = 3;
// The most a raw decoder's pipe holds (the system's usual bound), and each read of a pipe.
constexpr std::size_t kPipeBytes = 1 << 20;
constexpr std::size_t kErrorKeep = 4096;

using Picture = std::shared_ptr<const std::string>;

struct Decoder {
    std::uint32_t pid = 0;
    std::filesystem::path source;
    FrameShape shape;         // as given to ffmpeg
    std::uint32_t first = 0;  // the number of frames.front()
    std::deque<Picture> frames;
    std::uint32_t asked = 0;  // the newest request's frame: decoding stays ahead() past it
    std::uint64_t newest = 0;
    Clock::time_point used;  // the last request that read it
    bool eof = false;        // its output closed
    bool stopped = false;    // replaced or idle: its reader leaves
    bool lowered = false;    // below normal priority since its lead was first full
    std::optional<platform::ExitStatus> ended;
    std::string errors;

    std::uint32_t end() const { return first + static_cast<std::uint32_t>(frames.size()); }
    std::uint32_t ahead() const { return shape.raw() ? kRawAhead : kAhead; }
    std::size_t keep() const { return shape.raw() ? kRawKeep : kKeep; }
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

// The memory of raw pictures nothing holds any more (the decoder's queue, the
// window), written again by the next ones: a fresh one each 1/30 s had the
// kernel map and clear its hundreds of kilobytes each time.
class PixelReuse : public std::enable_shared_from_this<PixelReuse> {
public:
    std::string take() {
        std::lock_guard lock(lock_);
        if (free_.empty()) return {};
        std::string pixels = std::move(free_.back());
        free_.pop_back();
        return pixels;
    }

    Picture hold(std::string pixels) {
        return Picture(new std::string(std::move(pixels)), [reuse = weak_from_this()](const std::string* held) {
            std::unique_ptr<std::string> pixels(const_cast<std::string*>(held));
            if (const auto self = reuse.lock()) self->give_back(std::move(*pixels));
        });
    }

private:
    // The queue's pictures come back one at a time, as the next ones come.
    static constexpr std::size_t kKept = 4;

    void give_back(std::string pixels) {
        std::lock_guard lock(lock_);
        if (free_.size() < kKept) free_.push_back(std::move(pixels));
    }

    std::mutex lock_;
    std::vector<std::string> free_;
};

// Whole pictures out of the decoder's output: JPEG ones at their end
// marker, raw ones by their size, made the window's pixels.
class PictureCutter {
public:
    explicit PictureCutter(std::shared_ptr<YuvToBgrx> yuv)
        : yuv_(std::move(yuv)), size_(yuv_ ? yuv_->yuv_bytes() : 0) {}

    std::vector<Picture> feed(std::string_view bytes) {
        std::vector<Picture> done;
        if (size_ == 0) {
            for (auto& picture : jpeg_.feed(bytes))
                done.push_back(std::make_shared<const std::string>(std::move(picture)));
            return done;
        }
        while (!bytes.empty()) {
            if (pending_.capacity() < size_ + YuvToBgrx::kReadSlack) pending_.reserve(size_ + YuvToBgrx::kReadSlack);
            const auto take = std::min(bytes.size(), size_ - pending_.size());
            pending_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (pending_.size() == size_) {
                done.push_back(reuse_->hold(yuv_->convert(pending_, reuse_->take())));
                pending_.clear();
            }
        }
        return done;
    }

private:
    std::shared_ptr<YuvToBgrx> yuv_;
    std::size_t size_;
    JpegSplitter jpeg_;
    std::string pending_;
    std::shared_ptr<PixelReuse> reuse_ = std::make_shared<PixelReuse>();
};

void read_frames(const platform::Fd& pipe, const std::shared_ptr<Decoder>& d, std::shared_ptr<YuvToBgrx> yuv) {
    PictureCutter cut(std::move(yuv));
    std::string block(kPipeBytes, '\0');
    for (;;) {
        const auto got = platform::read_some(pipe, block.data(), block.size());
        if (!got || *got == 0) break;
        for (auto& picture : cut.feed(std::string_view(block.data(), *got))) {
            std::unique_lock lock(g_lock);
            g_changed.wait(lock, [&] { return d->stopped || d->end() < d->asked + d->ahead(); });
            if (d->stopped) return;
            d->frames.push_back(std::move(picture));
            // What the page waits on came at normal priority; the rest is read ahead.
            if (!d->lowered && d->end() >= d->asked + d->ahead()) {
                d->lowered = true;
                platform::lower_child_priority(d->pid);
            }
            while (d->frames.size() > d->keep()) {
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

// The pictures as ffmpeg is asked for them: raw ones at exactly their size.
FrameShape decoded_shape(const StreamInfo& stream, const FrameShape& asked) {
    if (asked.raw()) return asked;
    return {picture_height(stream, asked.height), 0};
}

// A stream's raw pictures come from a decoder of their own beside its JPEG one.
std::string decoder_key(const std::string& id, const FrameShape& shape) { return shape.raw() ? id + "/raw" : id; }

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

// Ends the decoders no request has read for kDecoderIdleLife; answers when the
// next one may be.
std::optional<Clock::time_point> stop_idle_decoders() {
    std::lock_guard lock(g_lock);
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = g_decoders.begin(); it != g_decoders.end();) {
        const auto idle_at = it->second->used + kDecoderIdleLife;
        if (idle_at <= now) {
            stop_decoder(it++);
            continue;
        }
        next = next ? std::min(*next, idle_at) : idle_at;
        ++it;
    }
    return next;
}

IdleSweep& g_decoder_sweep = *new IdleSweep(stop_idle_decoders);

// Under g_lock. Error: the text the request answers with.
lib::Status start_decoder(const std::string& id, const StreamInfo& stream, std::uint32_t n, const FrameShape& shape,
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
    launch.args = frame_decoder_args(stream, n, shape, 2);
    launch.out = platform::ChildOutput::Pipe;
    std::shared_ptr<YuvToBgrx> yuv;
    if (shape.raw()) {
        yuv = YuvToBgrx::make(shape.width, shape.height);
        if (!yuv)
            return lib::fail("кадры " + std::to_string(shape.width) + "×" + std::to_string(shape.height) +
                             " не переводятся в пиксели окна");
        // A raw picture is up to megabytes: through the pipe's usual 64 KiB
        // each one woke the decoder and its reader a score of times. A pipe
        // of one picture lets the decoder run no further ahead for it.
        launch.out_pipe_bytes = std::min(kPipeBytes, yuv->yuv_bytes());
    }
    launch.err = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail("FFmpeg не запустился: " + child.error());
    ffmpeg::register_pausable(child->pid, ffmpeg::Pausable::Preview);
    auto d = std::make_shared<Decoder>();
    d->pid = child->pid;
    d->source = stream.source;
    d->shape = shape;
    d->first = d->asked = n;
    d->newest = ticket;
    d->used = Clock::now();
    try {
        auto out = std::make_shared<platform::Fd>(std::move(child->out));
        auto err = std::make_shared<platform::Fd>(std::move(child->err));
        lib::spawn_thread({}, [out, d, yuv] { read_frames(*out, d, yuv); }).detach();
        lib::spawn_thread({}, [err, d] { read_errors(*err, d); }).detach();
    } catch (const std::system_error& e) {
        d->stopped = true;
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);
        ffmpeg::unregister_pausable(child->pid);
        return lib::fail(std::string("FFmpeg не запустился: ") + e.what());
    }
    g_decoders[id] = std::move(d);
    g_decoder_sweep.wake();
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

std::vector<std::string> frame_decoder_args(const StreamInfo& stream, std::uint32_t n, const FrameShape& shape,
                                            unsigned threads) {
    const std::string fps = "fps=" + std::to_string(kFramesPerSecond);
    std::vector<std::string> args{"-hide_banner", "-nostdin",
                                  "-v",           "error",
                                  "-ss",          ffmpeg::seconds_arg(static_cast<double>(n) / kFramesPerSecond),
                                  "-i",           ffmpeg::file_arg(stream.source),
                                  "-map",         "0:v:0",
                                  "-an",          "-sn",
                                  "-vf"};
    // Raw pictures are shown as they come, at the size shown: a bilinear
    // scale is as sharp there as the default one and costs the decoder a
    // sixth less. Limited range, as YuvToBgrx reads them.
    if (shape.raw()) {
        const auto w = std::to_string(shape.width), h = std::to_string(shape.height);
        args.insert(args.end(),
                    {fps + ",scale=" + w + ":" + h + ":flags=bilinear:out_range=tv", "-pix_fmt", "yuv420p"});
    } else
        args.insert(args.end(),
                    {fps + ",scale=-2:'min(" + std::to_string(picture_height(stream, shape.height)) + ",ih)'",
                     "-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-q:v", "5"});
    args.insert(args.end(),
                {"-threads", std::to_string(threads), "-f", shape.raw() ? "rawvideo" : "image2pipe", "pipe:1"});
    return args;
}

namespace {

std::variant<Picture, PastEnd, SegmentFailure> wait_for_picture(const std::string& stream_id, const StreamInfo& stream,
                                                                std::uint32_t n, const FrameShape& asked) {
    const auto deadline = Clock::now() + kFrameWait;
    const auto shape = decoded_shape(stream, asked);
    const auto id = decoder_key(stream_id, shape);
    std::unique_lock lock(g_lock);
    const std::uint64_t ticket = g_newest[id] = ++g_tickets;
    for (;;) {
        const auto it = g_decoders.find(id);
        const auto d = it == g_decoders.end() || it->second->source != stream.source || it->second->shape != shape
                               ? nullptr
                               : it->second;
        if (d) d->used = Clock::now();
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
                if (auto started = start_decoder(id, stream, earlier, shape, ticket); !started)
                    return SegmentFailure{started.error()};
                continue;
            }
            if (d->end() == d->first) return SegmentFailure{"FFmpeg не читает ролик: " + stderr_summary(d->errors)};
            restart = true;
        }
        const bool newest = g_newest[id] == ticket;
        if (restart && newest) {
            if (auto started = start_decoder(id, stream, n, shape, ticket); !started)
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

}  // namespace

SegmentOutcome wait_for_frame(const std::string& id, const StreamInfo& stream, std::uint32_t n, std::uint32_t height) {
    auto got = wait_for_picture(id, stream, n, {height, 0});
    if (const auto* picture = std::get_if<Picture>(&got)) return std::string(**picture);
    if (std::holds_alternative<PastEnd>(got)) return PastEnd{};
    return std::get<SegmentFailure>(std::move(got));
}

RawFrameOutcome wait_for_raw_frame(const std::string& id, const StreamInfo& stream, std::uint32_t n,
                                   std::uint32_t width, std::uint32_t height) {
    return wait_for_picture(id, stream, n, {height, width});
}

}  // namespace video_stream
