#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/sound_sessions.h"

#include "platform/process.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint32_t> pid_of(const pa_proplist* props) {
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

struct Device {
    std::string name;
    std::uint32_t monitor = PA_INVALID_INDEX;  // sinks: their monitor source; sources: the sink they monitor
};

struct Listener {
    pa_stream* stream = nullptr;
    std::size_t session = 0;  // index into playback
    std::optional<Clock::time_point> first_level;
};

// A level stream's first level may come long after it was asked for on a busy
// machine; each stream is heard for the time asked from its first level on,
// within this much more.
constexpr auto kFirstLevelBound = std::chrono::milliseconds(1500);

// A recording stream, by the server's index and its program's pid.
using StreamKey = std::pair<std::uint32_t, std::uint32_t>;
// One run of a sound server: a restarted one tells another cookie.
using ServerInstance = std::pair<std::string, std::uint32_t>;

// The recording streams last seen holding a microphone. A microphone that
// goes away takes its streams with it only in name: the server moves them
// onto what is left, with no microphone an output's monitor, and the program
// still holds its stream; a stream that began on a monitor never held one.
// A restarted server drops every stream, and a program that records again at
// once can have its new stream moved onto a monitor before any look saw it on
// the microphone: for a while after a look first meets the server anew, and
// while there is no microphone at all, the first stream on a monitor of a
// program that held one before the restart still holds it.
struct HeldMicrophones {
    std::mutex lock;
    std::optional<ServerInstance> server;  // of the last look that answered
    bool lost_since = false;               // a look found no server since then
    std::set<StreamKey> streams;
    std::set<std::string> programs;  // of `streams`
    // Programs that held a microphone when the server went, not yet met again.
    std::set<std::string> carried;
    Clock::time_point carried_until{};
    Clock::time_point answered_at{};  // of the last look that answered
};

HeldMicrophones& held_microphones() {
    static HeldMicrophones held;
    return held;
}

// Longer than a program takes to record again after its server came back,
// with a look every few seconds on a busy machine.
constexpr auto kCarriedFor = std::chrono::seconds(20);

struct RecordingStream {
    StreamKey key;
    SoundSession session;
    bool on_monitor = false;  // or on no source at all
};

void note_server_lost() {
    auto& held = held_microphones();
    std::lock_guard lock(held.lock);
    held.lost_since = true;
}

// The streams that hold a microphone now, remembered for the next look.
std::vector<SoundSession> holding_microphones(const ServerInstance& server, const std::vector<RecordingStream>& streams,
                                              bool any_microphone) {
    auto& held = held_microphones();
    std::lock_guard lock(held.lock);
    const auto now = Clock::now();
    if (held.server && (held.lost_since || *held.server != server)) {
        // A program still carried from an earlier loss, not met again since,
        // stays carried: a look between two losses may have come before it
        // recorded again. Its time ran only while the server was there to be
        // looked at, so a long outage does not use it up.
        if (held.answered_at >= held.carried_until) held.carried.clear();
        held.carried.insert(held.programs.begin(), held.programs.end());
        held.carried_until = now + kCarriedFor;
        held.streams.clear();
    }
    held.server = server;
    held.lost_since = false;
    held.answered_at = now;
    if (now >= held.carried_until) held.carried.clear();
    std::set<StreamKey> holding;
    std::set<std::string> programs;
    std::vector<SoundSession> sessions;
    for (const auto& stream : streams) {
        const auto program = process_exe_name(stream.key.second);
        const bool carried = !any_microphone && program && held.carried.count(*program) != 0;
        if (stream.on_monitor && held.streams.count(stream.key) == 0 && !carried) continue;
        holding.insert(stream.key);
        if (program) programs.insert(*program);
        sessions.push_back(stream.session);
    }
    // A program met again holds through its own streams from now on.
    for (const auto& stream : streams)
        if (const auto program = process_exe_name(stream.key.second)) held.carried.erase(*program);
    held.streams = std::move(holding);
    held.programs = std::move(programs);
    return sessions;
}

// One client connection on a private loop, driven by the calling thread.
class Look {
public:
    Look() : loop_(pa_mainloop_new()) {
        if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Velmora");
    }
    ~Look() {
        for (auto& l : listeners_) {
            pa_stream_set_read_callback(l.stream, nullptr, nullptr);
            pa_stream_disconnect(l.stream);
            pa_stream_unref(l.stream);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;

    lib::Result<SoundSessions> run(std::chrono::milliseconds listen_for, Clock::time_point deadline) {
        if (!context_) return lib::fail("звуковой клиент не запустился");
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !run_until([&] { return gone() || pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline) ||
            gone()) {
            note_server_lost();
            return lib::fail("звуковой сервер недоступен");
        }
        ask(pa_context_get_server_info(context_, &Look::on_server, this));
        ask(pa_context_get_sink_info_list(context_, &Look::on_sink, this));
        ask(pa_context_get_source_info_list(context_, &Look::on_source, this));
        if (!run_until([&] { return gone() || pending_ == 0; }, deadline) || gone()) {
            note_server_lost();
            return lib::fail("звуковой сервер не ответил");
        }
        // The streams are listed once the devices are known, so each gets its device's name.
        ask(pa_context_get_source_output_info_list(context_, &Look::on_source_output, this));
        ask(pa_context_get_sink_input_info_list(context_, &Look::on_sink_input, this));
        if (!run_until([&] { return gone() || pending_ == 0; }, deadline) || gone()) {
            note_server_lost();
            return lib::fail("звуковой сервер не ответил");
        }
        const bool any_microphone = std::any_of(sources_.begin(), sources_.end(), [](const auto& source) {
            return source.second.monitor == PA_INVALID_INDEX;
        });
        result_.recording = holding_microphones(server_, recording_, any_microphone);
        if (listen_for.count() > 0)
            listen(listen_for, std::min(deadline, Clock::now() + listen_for + kFirstLevelBound));
        return result_;
    }

private:
    bool gone() const {
        const auto state = pa_context_get_state(context_);
        return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }

    void ask(pa_operation* op) {
        if (!op) return;
        ++pending_;
        pa_operation_unref(op);
    }

    bool run_until(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left.count(), 50'000))) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }

    void listen(std::chrono::milliseconds listen_for, Clock::time_point until) {
        for (std::size_t i = 0; i < result_.playback.size(); ++i) {
            const auto& session = result_.playback[i];
            if (!session.running) continue;
            auto sink = sink_of_input_.find(i);
            if (sink == sink_of_input_.end()) continue;
            auto device = sinks_.find(sink->second);
            if (device == sinks_.end() || device->second.monitor == PA_INVALID_INDEX) continue;
            const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 25, 1};
            pa_stream* stream = pa_stream_new(context_, "Velmora level", &format, nullptr);
            if (!stream) continue;
            listeners_.push_back({stream, i, std::nullopt});
            pa_stream_set_read_callback(stream, &Look::on_level, this);
            pa_stream_set_monitor_stream(stream, input_index_[i]);
            pa_buffer_attr attr;
            std::memset(&attr, 0xff, sizeof attr);
            attr.fragsize = sizeof(float);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                              PA_STREAM_DONT_MOVE);
            (void)pa_stream_connect_record(stream, std::to_string(device->second.monitor).c_str(), &attr, flags);
        }
        if (listeners_.empty()) return;
        const auto heard_enough = [&] {
            const auto now = Clock::now();
            return std::all_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
                const auto state = pa_stream_get_state(l.stream);
                return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
                       (l.first_level && now - *l.first_level >= listen_for);
            });
        };
        run_until(heard_enough, until);
    }

    static void on_server(pa_context*, const pa_server_info* info, void* self_) {
        auto* self = static_cast<Look*>(self_);
        if (info) {
            if (info->default_source_name) self->result_.default_source = info->default_source_name;
            if (info->default_sink_name) self->result_.default_sink = info->default_sink_name;
            self->server_ = {info->server_name ? info->server_name : "", info->cookie};
        }
        --self->pending_;
    }

    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self_) {
        auto* self = static_cast<Look*>(self_);
        if (eol) return void(--self->pending_);
        if (info) self->sinks_[info->index] = {info->name ? info->name : "", info->monitor_source};
    }

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* self_) {
        auto* self = static_cast<Look*>(self_);
        if (eol) return void(--self->pending_);
        if (info) self->sources_[info->index] = {info->name ? info->name : "", info->monitor_of_sink};
    }

    static void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* self_) {
        auto* self = static_cast<Look*>(self_);
        if (eol) return void(--self->pending_);
        if (!info) return;
        const auto pid = pid_of(info->proplist);
        if (!pid) return;
        // A stream the server is moving off a microphone that went stands on
        // no source for a moment: it holds what it held before.
        const auto source = self->sources_.find(info->source);
        const bool placed = source != self->sources_.end();
        self->recording_.push_back({{info->index, *pid},
                                    {*pid, placed ? source->second.name : std::string(), info->corked == 0, 0.0f},
                                    !placed || source->second.monitor != PA_INVALID_INDEX});
    }

    static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self_) {
        auto* self = static_cast<Look*>(self_);
        if (eol) return void(--self->pending_);
        if (!info) return;
        const auto pid = pid_of(info->proplist);
        if (!pid) return;
        const auto sink = self->sinks_.find(info->sink);
        const std::size_t i = self->result_.playback.size();
        self->result_.playback.push_back(
                {*pid, sink == self->sinks_.end() ? std::string() : sink->second.name, info->corked == 0, 0.0f});
        self->sink_of_input_[i] = info->sink;
        self->input_index_[i] = info->index;
    }

    static void on_level(pa_stream* stream, std::size_t, void* self_) {
        auto* self = static_cast<Look*>(self_);
        const auto it = std::find_if(self->listeners_.begin(), self->listeners_.end(),
                                     [&](const Listener& l) { return l.stream == stream; });
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            if (bytes == 0) return;
            if (it != self->listeners_.end() && !it->first_level) it->first_level = Clock::now();
            if (data && it != self->listeners_.end()) {
                float& peak = self->result_.playback[it->session].peak;
                const auto* samples = static_cast<const float*>(data);
                for (std::size_t k = 0; k < bytes / sizeof(float); ++k) peak = std::max(peak, std::fabs(samples[k]));
            }
            pa_stream_drop(stream);
        }
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    int pending_ = 0;
    std::map<std::uint32_t, Device> sinks_;
    std::map<std::uint32_t, Device> sources_;
    std::map<std::size_t, std::uint32_t> sink_of_input_;
    std::map<std::size_t, std::uint32_t> input_index_;
    std::vector<Listener> listeners_;
    std::vector<RecordingStream> recording_;
    ServerInstance server_;
    SoundSessions result_;
};

}  // namespace

lib::Result<SoundSessions> list_sound_sessions(std::chrono::milliseconds listen_for, std::chrono::milliseconds limit) {
    Look look;
    return look.run(listen_for, Clock::now() + limit + listen_for + kFirstLevelBound);
}

}  // namespace platform
