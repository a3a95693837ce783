#include "video_stream/hls_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ffmpeg/locate.h"
#include "ffmpeg/seconds_arg.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/probe.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "video_stream/hls_decision.h"
#include "video_stream/hls_playlist.h"
#include "video_stream/idle_sweep.h"

namespace video_stream {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(40);
// A player fetches ahead while it plays and nothing while paused: an encoder
// no request asked this long ends, and the next request starts one where the
// written segments end.
constexpr auto kEncoderIdleLife = std::chrono::seconds(30);
constexpr std::size_t kTailLimit = 8192;
constexpr std::size_t kTailKeep = 4096;

// ffmpeg's error output, shared with the thread reading it.
struct Tail {
    std::mutex lock;
    std::string text;
};

struct Encoder {
    std::uint32_t pid = 0;
    std::optional<platform::ExitStatus> ended;  // set once reaped: the id is free then
    fs::path dir;
    std::shared_ptr<Tail> tail;
    std::uint32_t start = 0;
    std::uint32_t next = 0;
    bool gpu = false;
    Clock::time_point used;  // the stream's last segment request
};

// A stream's segment requests: the newest one's number and how many wait.
struct Requests {
    std::uint64_t newest = 0;
    unsigned waiting = 0;
};

// Under g_encoder_lock: the encoders by stream id, and the requests of the
// streams that have an encoder or a waiting request (no others are kept).
std::mutex g_encoder_lock;
std::map<std::string, Encoder> g_encoders;
std::map<std::string, Requests> g_requests_of;
std::uint64_t g_requests = 0;
std::atomic<bool> g_force_cpu{false};

void append_tail(Tail& tail, std::string_view bytes) {
    std::lock_guard lock(tail.lock);
    tail.text += ffmpeg::lossy_utf8(bytes);
    if (tail.text.size() <= kTailLimit) return;
    std::size_t cut = tail.text.size() - kTailKeep;
    while (cut < tail.text.size() && (static_cast<unsigned char>(tail.text[cut]) & 0xC0) == 0x80) ++cut;
    tail.text.erase(0, cut);
}

void read_errors(const platform::Fd& pipe, const std::shared_ptr<Tail>& tail) {
    char block[4096];
    for (;;) {
        const auto got = platform::read_some(pipe, block, sizeof block);
        if (!got || *got == 0) return;
        append_tail(*tail, std::string_view(block, *got));
    }
}

// Reaps the process when it has ended, so its id leaves the pausable list
// before anyone could reuse it. False when asking failed.
bool poll_exit(Encoder& e) {
    if (e.ended) return true;
    const auto state = platform::try_wait_child(e.pid);
    if (!state) return false;
    if (*state) {
        e.ended = **state;
        ffmpeg::unregister_pausable(e.pid);
    }
    return true;
}

// Forgets the stream's requests once it has neither an encoder nor a waiting request.
void forget_if_idle(const std::string& id) {
    const auto it = g_requests_of.find(id);
    if (it != g_requests_of.end() && it->second.waiting == 0 && !g_encoders.contains(id)) g_requests_of.erase(it);
}

void stop_encoder(std::map<std::string, Encoder>::iterator it) {
    auto& e = it->second;
    if (!e.ended) {
        platform::kill_child(e.pid);
        (void)platform::wait_child(e.pid);
        ffmpeg::unregister_pausable(e.pid);
    }
    const std::string id = it->first;
    g_encoders.erase(it);
    forget_if_idle(id);
}

std::uint64_t newest_of(const std::string& id) {
    const auto it = g_requests_of.find(id);
    return it == g_requests_of.end() ? 0 : it->second.newest;
}

// Makes room for a new encoder of `id`: its own old one goes, and at the
// limit the one whose stream was asked for least recently.
void free_slot(const std::string& id) {
    if (const auto own = g_encoders.find(id); own != g_encoders.end()) stop_encoder(own);
    if (g_encoders.size() < kMaxEncoders) return;
    stop_encoder(std::min_element(g_encoders.begin(), g_encoders.end(), [](const auto& a, const auto& b) {
        return newest_of(a.first) < newest_of(b.first);
    }));
}

// Ends the encoders of streams no request has asked for kEncoderIdleLife nor
// waits on; answers when the next one may be.
std::optional<Clock::time_point> stop_idle_encoders() {
    std::lock_guard lock(g_encoder_lock);
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = g_encoders.begin(); it != g_encoders.end();) {
        const auto requests = g_requests_of.find(it->first);
        const bool waited_on = requests != g_requests_of.end() && requests->second.waiting > 0;
        const auto idle_at = it->second.used + kEncoderIdleLife;
        if (!waited_on && idle_at <= now) {
            stop_encoder(it++);
            continue;
        }
        // One waited on is looked at again a life after now.
        const auto look = waited_on ? now + kEncoderIdleLife : idle_at;
        next = next ? std::min(*next, look) : look;
        ++it;
    }
    return next;
}

IdleSweep& g_encoder_sweep = *new IdleSweep(stop_idle_encoders);

unsigned thread_count() {
    const unsigned n = platform::logical_processors();
    if (n == 0) return 2;
    return n < 2 ? 1 : std::min(n - 1, 4u);
}

// Under the encoder lock. Error: the text the request answers with.
lib::Status restart_encoder(const std::string& id, const StreamInfo& stream, std::uint32_t n) {
    free_slot(id);
    const auto ffmpeg_path = ffmpeg::locate();
    if (!ffmpeg_path) return lib::fail(ffmpeg_path.error());
    const bool gpu = !cpu_forced() && nvenc_available();
    platform::ChildSpec launch;
    launch.program = *ffmpeg_path;
    launch.args = encoder_args(stream, n, gpu, thread_count());
    launch.cwd = stream.dir;
    launch.err = platform::ChildOutput::Pipe;
    launch.below_normal = true;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail("FFmpeg не запустился: " + child.error());
    ffmpeg::register_pausable(child->pid, ffmpeg::Pausable::Preview);
    auto tail = std::make_shared<Tail>();
    try {
        auto pipe = std::make_shared<platform::Fd>(std::move(child->err));
        lib::spawn_thread({}, [pipe, tail] { read_errors(*pipe, tail); }).detach();
    } catch (const std::system_error& e) {
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);
        ffmpeg::unregister_pausable(child->pid);
        return lib::fail(std::string("FFmpeg не запустился: ") + e.what());
    }
    g_encoders[id] = Encoder{child->pid, std::nullopt, stream.dir, std::move(tail), n, n, gpu, Clock::now()};
    g_encoder_sweep.wake();
    return {};
}

EncoderFacts facts_for(const std::string& id, const StreamInfo& stream) {
    EncoderFacts f;
    const auto it = g_encoders.find(id);
    if (it == g_encoders.end() || it->second.dir != stream.dir) return f;
    auto& e = it->second;
    f.ours = true;
    std::error_code ec;
    while (e.next < stream.segments && fs::exists(stream.dir / segment_name(e.next), ec)) ++e.next;
    f.start = e.start;
    f.next = e.next;
    f.gpu = e.gpu;
    f.unknown = !poll_exit(e);
    f.ended = e.ended;
    if (f.ended && !f.ended->success()) {
        std::lock_guard lock(e.tail->lock);
        f.summary = stderr_summary(e.tail->text);
    }
    return f;
}

std::uint64_t take_ticket(const std::string& id) {
    std::lock_guard lock(g_encoder_lock);
    auto& requests = g_requests_of[id];
    ++requests.waiting;
    if (const auto own = g_encoders.find(id); own != g_encoders.end()) own->second.used = Clock::now();
    return requests.newest = ++g_requests;
}

void drop_ticket(const std::string& id) {
    std::lock_guard lock(g_encoder_lock);
    // A request that waited long counts from its end.
    if (const auto own = g_encoders.find(id); own != g_encoders.end()) own->second.used = Clock::now();
    if (const auto it = g_requests_of.find(id); it != g_requests_of.end() && it->second.waiting > 0)
        --it->second.waiting;
    forget_if_idle(id);
}

// Holds one request's ticket while it waits.
class Ticket {
public:
    explicit Ticket(const std::string& id) : id_(id), number_(take_ticket(id)) {}
    ~Ticket() { drop_ticket(id_); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    std::uint64_t number() const { return number_; }

private:
    const std::string id_;
    std::uint64_t number_;
};

// One decision of the stream's newest request (older ones only wait):
// nothing to keep waiting, else the outcome.
std::optional<SegmentOutcome> drive_encoder(const std::string& id, const StreamInfo& stream, std::uint32_t n,
                                            std::uint64_t ticket) {
    std::lock_guard lock(g_encoder_lock);
    if (newest_of(id) != ticket) return std::nullopt;
    const Decision d = decide(facts_for(id, stream), n);
    switch (d.step) {
        case Step::Wait:
            return std::nullopt;
        case Step::PastEnd:
            return PastEnd{};
        case Step::Fail:
            return SegmentFailure{d.text};
        case Step::SwitchToCpu:
            g_force_cpu = true;
            logs::warn("поток для просмотра: видеокарта не кодирует, дальше процессор — " + d.text);
            break;
        case Step::Restart:
            if (!d.text.empty()) logs::info("поток для просмотра: " + d.text);
            break;
    }
    if (auto started = restart_encoder(id, stream, n); !started) return SegmentFailure{started.error()};
    return std::nullopt;
}

}  // namespace

bool cpu_forced() { return g_force_cpu.load(); }

std::size_t streams_with_requests() {
    std::lock_guard lock(g_encoder_lock);
    return g_requests_of.size();
}

bool nvenc_available() { return ffmpeg::has_nvenc().has_value(); }

std::uint32_t stream_height() {
    if (cpu_forced()) return 720;
    return nvenc_available() ? 1080 : 720;
}

// The AAC encoder dates its first packet one frame (1024 samples) before the
// picture. A segment whose sound starts first leaves a hole at the start that
// the player seeks over mid-preroll, and WebKit's pipeline can hang in that
// seek; "-af" starts both together.
std::vector<std::string> encoder_args(const StreamInfo& stream, std::uint32_t n, bool gpu, unsigned threads) {
    std::vector<std::string> args = {"-hide_banner",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-hwaccel",
                                     "auto",
                                     "-ss",
                                     ffmpeg::seconds_arg(kSegmentSeconds * n),
                                     "-i",
                                     ffmpeg::file_arg(stream.source),
                                     "-map",
                                     "0:v:0",
                                     "-map",
                                     "0:a:0?",
                                     "-vf",
                                     "fps=30,scale=-2:'min(" + std::to_string(stream.height) + ",ih)',format=yuv420p",
                                     "-af",
                                     "aresample=48000,asetpts=PTS+1024/SR/TB"};
    const std::vector<std::string> nvenc = {"-c:v", "h264_nvenc", "-preset", "p1", "-rc",         "vbr",
                                            "-cq",  "27",         "-g",      "60", "-forced-idr", "1"};
    const std::vector<std::string> cpu = {"-c:v", "libx264", "-preset",     "ultrafast", "-crf",          "26",
                                          "-g",   "60",      "-keyint_min", "60",        "-sc_threshold", "0"};
    const auto& encoder = gpu ? nvenc : cpu;
    args.insert(args.end(), encoder.begin(), encoder.end());
    const std::vector<std::string> rest = {"-threads",
                                           std::to_string(threads),
                                           "-force_key_frames",
                                           "expr:gte(t,n_forced*2)",
                                           "-c:a",
                                           "aac",
                                           "-b:a",
                                           "128k",
                                           "-ac",
                                           "2",
                                           "-ar",
                                           "48000",
                                           "-output_ts_offset",
                                           ffmpeg::seconds_arg(kSegmentSeconds * n + 10),
                                           "-f",
                                           "hls",
                                           "-hls_time",
                                           "2",
                                           "-hls_list_size",
                                           "0",
                                           "-hls_segment_type",
                                           "mpegts",
                                           "-start_number",
                                           std::to_string(n),
                                           "-hls_flags",
                                           "temp_file+independent_segments",
                                           "-hls_segment_filename",
                                           "seg%d.ts",
                                           "live.m3u8"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

SegmentOutcome wait_for_segment(const std::string& id, const StreamInfo& stream, std::uint32_t n) {
    const Ticket ticket(id);
    const auto deadline = Clock::now() + kWaitLimit;
    const fs::path path = stream.dir / segment_name(n);
    for (;;) {
        if (auto bytes = fsutil::read_work_file(path)) return std::move(*bytes);
        if (auto outcome = drive_encoder(id, stream, n, ticket.number())) return std::move(*outcome);
        if (Clock::now() > deadline) return SegmentFailure{"FFmpeg не успел за 30 с"};
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace video_stream
