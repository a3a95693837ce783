#include "video_stream/preview_sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "ffmpeg/locate.h"
#include "ffmpeg/seconds_arg.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/process.h"
#include "platform/sound_out.h"
#include "video_stream/played_file.h"

namespace video_stream {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Farther than this from the wish is a seek: the decoders start anew there.
constexpr double kSeekSec = 1.0;
// Within this of the wish the sound is on time: a frame time and a little.
constexpr double kOnTimeSec = 0.045;
// A playing player tells its time several times a second; silent this long, its page went.
constexpr auto kWishLasts = 3000ms;
constexpr auto kRetryEvery = 1s;
// An output nothing is heard from this long closes.
constexpr auto kIdleOutput = 1000ms;
constexpr auto kBuffer = 150ms;
constexpr std::size_t kChunkFrames = kSoundRate / 50;
constexpr double kMinRate = 0.5;
constexpr double kMaxRate = 4.0;

// One track's decoder: the rest of the track from where it started.
class TrackDecoder {
public:
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;
    ~TrackDecoder() {
        if (!pid_) return;
        platform::kill_child(pid_);
        (void)platform::wait_child(pid_);
    }

    static std::unique_ptr<TrackDecoder> start(const SoundTrack& track, double at, double rate) {
        const auto ffmpeg_path = ffmpeg::locate();
        if (!ffmpeg_path) {
            logs::warn("предпросмотр: звук без FFmpeg: " + ffmpeg_path.error());
            return nullptr;
        }
        platform::ChildSpec launch;
        launch.program = *ffmpeg_path;
        launch.args = sound_decoder_args(track.path, at, rate);
        launch.out = platform::ChildOutput::Pipe;
        launch.out_pipe_bytes = 256 * 1024;
        auto child = platform::spawn_child(launch);
        if (!child) {
            logs::warn("предпросмотр: FFmpeg звука не запустился: " + child.error());
            return nullptr;
        }
        return std::unique_ptr<TrackDecoder>(new TrackDecoder(child->pid, std::move(child->out)));
    }

    // The next `samples.size()` samples; silence once the track ended. False once it has.
    bool read(std::span<float> samples) {
        auto* bytes = reinterpret_cast<char*>(samples.data());
        const std::size_t want = samples.size_bytes();
        std::size_t have = 0;
        while (!ended_ && have < want) {
            const auto got = platform::read_some(out_, bytes + have, want - have);
            if (!got || *got == 0)
                ended_ = true;
            else
                have += *got;
        }
        have -= have % sizeof(float);
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(have / sizeof(float)), samples.end(), 0.0f);
        return have > 0;
    }

private:
    TrackDecoder(std::uint32_t pid, platform::Fd out) : pid_(pid), out_(std::move(out)) {}

    std::uint32_t pid_ = 0;
    platform::Fd out_;
    bool ended_ = false;
};

// One player's sound: what it wants heard, its answers, its worker. Under
// g.lock.
struct PlayerState {
    SoundWanted wanted;
    Clock::time_point told{};
    std::uint64_t wishes = 0;
    SoundHeard heard;
};

struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    // By player: each has a worker and an output of its own.
    std::map<std::string, std::shared_ptr<PlayerState>> players;
};

// Never destroyed: the workers still wait on it while the statics unwind at exit.
Shared& g = *new Shared;

struct Wish {
    SoundWanted wanted;  // its time carried on to now
    std::uint64_t number = 0;
    bool audible = false;
};

Wish current_wish(const PlayerState& state) {
    std::lock_guard hold(g.lock);
    Wish wish{state.wanted, state.wishes, false};
    const auto age = Clock::now() - state.told;
    wish.audible = state.wanted.playing && !state.wanted.tracks.empty() && age < kWishLasts;
    if (state.wanted.playing) wish.wanted.at += std::chrono::duration<double>(age).count() * state.wanted.rate;
    return wish;
}

void publish(PlayerState& state, bool playing, bool ended, double at, const std::map<std::string, double>& peaks) {
    std::lock_guard hold(g.lock);
    state.heard.playing = playing;
    state.heard.ended = ended;
    state.heard.at = at;
    for (const auto& [id, peak] : peaks) state.heard.levels[id] = std::max(state.heard.levels[id], peak);
}

// Waits for another wish, or at most `limit`.
void wait_for_wish(const PlayerState& state, std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock hold(g.lock);
    g.changed.wait_for(hold, limit, [&] { return state.wishes != seen; });
}

// A player with nothing to play and no wish since `seen` leaves the map, its
// worker ends; false when a wish came meanwhile.
bool retire(const std::shared_ptr<PlayerState>& state, std::uint64_t seen) {
    std::lock_guard hold(g.lock);
    if (state->wishes != seen) return false;
    std::erase_if(g.players, [&](const auto& item) { return item.second == state; });
    return true;
}

class Player {
public:
    explicit Player(std::shared_ptr<PlayerState> state) : state_(std::move(state)) {}

    void run() {
        for (;;) {
            const Wish wish = current_wish(*state_);
            if (!wish.audible) {
                if (!quiet(wish.number)) return;
                continue;
            }
            idle_since_.reset();
            if (finished_) {
                // Tracks that gave all they had are not read again but for a seek or other tracks.
                const double expected =
                        finished_->at +
                        std::chrono::duration<double>(Clock::now() - finished_->when).count() * started_.rate;
                if (!sound_must_restart(started_, expected, wish.wanted)) {
                    wait_for_wish(*state_, wish.number, kWishLasts);
                    continue;
                }
                finished_.reset();
            }
            if (!out_ && !open(wish)) continue;
            // Until the server tells the stream's timing, only other tracks or speed start it anew.
            const auto heard = heard_at();
            if (decoders_.empty() || sound_must_restart(started_, heard.value_or(wish.wanted.at), wish.wanted)) {
                start(wish.wanted);
            } else if (const auto slip = heard ? sound_slip_frames(*heard, wish.wanted.at, started_.rate) : 0;
                       slip != 0) {
                this->slip(slip);
            }
            play_chunk(wish);
        }
    }

private:
    // The time heard now; nothing while the stream's timing is unknown.
    std::optional<double> heard_at() {
        if (!out_ || decoders_.empty()) return started_.at;
        const auto latency = out_->latency();
        if (!latency) return std::nullopt;
        return started_.at +
               (static_cast<double>(sent_) / kSoundRate - std::chrono::duration<double>(*latency).count()) *
                       started_.rate;
    }

    bool open(const Wish& wish) {
        if (Clock::now() < retry_at_) {
            wait_for_wish(*state_, wish.number,
                          std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - Clock::now()));
            return false;
        }
        auto opened = platform::open_sound_stream(kSoundRate, kSoundChannels, "Предпросмотр", kBuffer);
        if (!opened) {
            if (!lost_) logs::warn("предпросмотр: звук не выводится: " + opened.error());
            lost_ = true;
            retry_at_ = Clock::now() + kRetryEvery;
            return false;
        }
        if (lost_) logs::info("предпросмотр: звук снова выводится");
        lost_ = false;
        out_ = std::move(*opened);
        decoders_.clear();
        return true;
    }

    void start(const SoundWanted& wanted) {
        const bool was_playing = !decoders_.empty();
        decoders_.clear();
        if (was_playing) (void)out_->flush();
        started_ = wanted;
        started_.rate = std::clamp(wanted.rate, kMinRate, kMaxRate);
        sent_ = 0;
        for (const auto& track : wanted.tracks)
            decoders_.push_back({track.id, TrackDecoder::start(track, wanted.at, started_.rate)});
    }

    // Skips decoded sound (behind) or plays silence (ahead) to come back on time.
    void slip(std::int64_t frames) {
        std::vector<float> chunk(kChunkFrames * kSoundChannels);
        if (frames > 0) {
            for (std::int64_t left = frames; left > 0; left -= static_cast<std::int64_t>(kChunkFrames)) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunkFrames)) * kSoundChannels;
                for (auto& [id, decoder] : decoders_)
                    if (decoder) decoder->read(std::span(chunk).first(n));
            }
            started_.at += static_cast<double>(frames) / kSoundRate * started_.rate;
            return;
        }
        const auto n = static_cast<std::size_t>(-frames) * kSoundChannels;
        std::vector<float> silence(n, 0.0f);
        if (!write(silence)) return;
        started_.at -= static_cast<double>(-frames) / kSoundRate * started_.rate;
    }

    // One chunk of the mix to the output.
    void play_chunk(const Wish& wish) {
        std::vector<float> mix(kChunkFrames * kSoundChannels, 0.0f);
        std::vector<float> track(mix.size());
        std::map<std::string, double> peaks;
        bool any = false;
        for (auto& [id, decoder] : decoders_) {
            if (!decoder || !decoder->read(track)) continue;
            any = true;
            double gain = 0.0;
            for (const auto& t : wish.wanted.tracks)
                if (t.id == id) gain = t.gain;
            // A change of gain (a fade) runs over the chunk, no step heard.
            const auto last = gains_.try_emplace(id, gain).first;
            peaks[id] = mix_track(mix, track, last->second, gain);
            last->second = gain;
        }
        if (!any) {
            // The output closes: none stays open, silent, across a restart of the server.
            finished_ = Finished{wish.wanted.at, Clock::now()};
            decoders_.clear();
            out_.reset();
            publish(*state_, false, true, started_.at, {});
            return;
        }
        if (write(mix)) publish(*state_, true, false, heard_at().value_or(started_.at), peaks);
    }

    bool write(std::span<const float> samples) {
        if (auto written = out_->write(samples); !written) {
            logs::warn("предпросмотр: звук прервался: " + written.error());
            lost_ = true;
            retry_at_ = Clock::now() + kRetryEvery;
            decoders_.clear();
            out_.reset();
            return false;
        }
        sent_ += samples.size() / kSoundChannels;
        return true;
    }

    // Nothing is heard: the decoders end and what the output holds is dropped
    // at once. The output itself closes a moment later, kept for the play
    // that follows a seek's picture or a quick pause; a while after that the
    // player retires (false).
    bool quiet(std::uint64_t seen) {
        finished_.reset();
        if (!decoders_.empty() && out_) (void)out_->flush();
        decoders_.clear();
        gains_.clear();
        publish(*state_, false, false, started_.at, {});
        const auto now = Clock::now();
        if (!idle_since_) idle_since_ = now;
        if (out_ && now - *idle_since_ >= kIdleOutput) out_.reset();
        if (!out_ && now - *idle_since_ >= kIdleOutput + kWishLasts && retire(state_, seen)) return false;
        const auto wait = out_ ? std::chrono::duration_cast<std::chrono::milliseconds>(*idle_since_ + kIdleOutput - now)
                               : kWishLasts;
        wait_for_wish(*state_, seen, std::max(wait, std::chrono::milliseconds(1)));
        return true;
    }

    struct Finished {
        double at;  // the wish's time when the tracks ended
        Clock::time_point when;
    };

    std::shared_ptr<PlayerState> state_;
    std::unique_ptr<platform::SoundStream> out_;
    std::optional<Finished> finished_;
    std::optional<Clock::time_point> idle_since_;  // since nothing is heard
    std::vector<std::pair<std::string, std::unique_ptr<TrackDecoder>>> decoders_;
    SoundWanted started_;
    std::map<std::string, double> gains_;  // each track's gain at the end of the last chunk
    std::uint64_t sent_ = 0;               // frames written since the decoders started
    bool lost_ = false;
    Clock::time_point retry_at_{};
};

}  // namespace

void from_json(const nlohmann::json& j, SoundTrack& track) {
    track.id = j.at("id").get<std::string>();
    track.path = j.at("path").get<std::string>();
    track.gain = std::clamp(j.value("gain", 1.0), 0.0, 4.0);
}

SoundHeard follow_preview_sound(SoundWanted wanted) {
    std::lock_guard hold(g.lock);
    auto found = g.players.find(wanted.player);
    if (found == g.players.end()) {
        // Nothing heard of it, nothing to stop.
        if (!wanted.playing) return {};
        auto state = std::make_shared<PlayerState>();
        try {
            lib::spawn_thread("preview sound", [state] { Player(state).run(); }).detach();
        } catch (const std::system_error& e) {
            logs::warn(std::string("предпросмотр: поток звука не запустился: ") + e.what());
            return {};
        }
        found = g.players.emplace(wanted.player, std::move(state)).first;
    }
    const auto& state = found->second;
    state->wanted = std::move(wanted);
    state->told = Clock::now();
    ++state->wishes;
    g.changed.notify_all();
    SoundHeard heard = state->heard;
    state->heard.levels.clear();
    return heard;
}

lib::Result<SoundHeard> follow_played_sound(SoundWanted wanted) {
    for (const auto& track : wanted.tracks) {
        if (auto played = still_played(track.path); !played) {
            (void)follow_preview_sound({{}, 0, 1, false, wanted.player});
            return lib::fail(played.error());
        }
    }
    return follow_preview_sound(std::move(wanted));
}

std::vector<std::string> sound_decoder_args(const std::filesystem::path& file, double at, double rate) {
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error"};
    if (at > 0) args.insert(args.end(), {"-ss", ffmpeg::seconds_arg(at)});
    args.insert(args.end(), {"-i", file.string(), "-map", "0:a:0", "-vn", "-sn", "-dn"});
    // A mono track on both sides at its own level, as the page's players
    // spread it (ffmpeg's own upmix lowers it by 3 dB); the centre joins both.
    std::string filters = "pan=stereo|c0=FL+FC|c1=FR+FC,aresample=" + std::to_string(kSoundRate);
    if (std::abs(rate - 1.0) > 1e-6) filters = "atempo=" + ffmpeg::seconds_arg(rate) + "," + filters;
    args.insert(args.end(), {"-af", filters, "-f", "f32le", "pipe:1"});
    return args;
}

bool sound_must_restart(const SoundWanted& playing, double heard_at, const SoundWanted& wanted) {
    if (std::abs(std::clamp(wanted.rate, kMinRate, kMaxRate) - playing.rate) > 1e-6) return true;
    if (playing.tracks.size() != wanted.tracks.size()) return true;
    for (std::size_t i = 0; i < playing.tracks.size(); ++i)
        if (playing.tracks[i].id != wanted.tracks[i].id || playing.tracks[i].path != wanted.tracks[i].path) return true;
    return std::abs(heard_at - wanted.at) > kSeekSec;
}

std::int64_t sound_slip_frames(double heard_at, double wanted_at, double rate) {
    const double off = wanted_at - heard_at;
    if (std::abs(off) <= kOnTimeSec) return 0;
    return static_cast<std::int64_t>(std::llround(off / rate * kSoundRate));
}

double mix_track(std::span<float> mix, std::span<const float> track, double from_gain, double to_gain) {
    float peak = 0.0f;
    const std::size_t n = std::min(mix.size(), track.size());
    const std::size_t frames = n / kSoundChannels;
    for (std::size_t i = 0; i < n; ++i) {
        // Each frame's gain, on the line from one to the other.
        const std::size_t frame = i / kSoundChannels;
        const double k = frames > 1 ? static_cast<double>(frame) / static_cast<double>(frames - 1) : 1.0;
        const float x = track[i] * static_cast<float>(from_gain + (to_gain - from_gain) * k);
        mix[i] += x;
        peak = std::max(peak, std::abs(x));
    }
    return peak;
}

}  // namespace video_stream
