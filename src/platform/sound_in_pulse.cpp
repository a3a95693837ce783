/*
 * Records sound through PulseAudio's threaded client and reads process state and parentage from
 * /proc. Opening connects, subscribes to server events and learns the defaults, then attaches one
 * recording stream for a device or a stream per matching playback stream for a program. Callbacks
 * on the library's thread put converted samples and capture dates into each stream's queue, and
 * take, on the caller's thread, drains the queues into one mixed block. The two threads share that
 * state under mutex_ and signal through wake_; where both locks are needed, the server lock comes
 * first and mutex_ second.
 */
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/sound_in.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A program's stream that delivered nothing for this long no longer holds
// back the mix of the others.
constexpr auto kQuietStream = 100ms;
// Least time between two requests for a timing report on the same stream, kept by ask_timing.
constexpr auto kTimingEvery = 100ms;

// One recording stream and the samples it has delivered but take has not yet handed out. The
// struct does not free its pa_stream: whoever removes a Sub must disconnect and unref the stream,
// as take and release do.
struct Sub {
    pa_stream* stream = nullptr;
    // The playback stream being monitored, or PA_INVALID_INDEX when a whole device is recorded.
    // consider_sink_input compares it to avoid capturing one playback stream twice.
    std::uint32_t sink_input = PA_INVALID_INDEX;
    // Interleaved samples already in the asked channel count, so sizes here divide by
    // request_.channels and not by the channels field below.
    std::vector<float> pending;
    // When pending's first frame was captured, by the stream's timing.
    std::optional<Clock::time_point> pending_at;
    // The server's timing reports of the stream so far, and how many of them
    // pending_at rests on; the next report is asked for at most this often.
    std::uint64_t timing_reports = 0;
    // A copy of timing_reports taken when pending went from empty to filled. Reports that come
    // while samples wait do not change it, because the date they wait with was not taken from
    // those reports.
    std::uint64_t pending_reports = 0;
    // Starts at the clock's epoch, far enough back that the first read asks for a report at once.
    Clock::time_point report_asked{};
    // Starts at the clock's epoch, so a stream that has delivered nothing counts as quiet and does
    // not hold back the mix while it is opening.
    Clock::time_point last_data{};
    std::uint8_t channels = 1;  // as recorded; mixed to the asked count on arrival
    bool ready = false;
    bool ended = false;
};

// How many channels to record from a device of `native` channels: a stereo
// device asked for mono, or a mono one asked for stereo, is mixed here, by
// averaging and by copying; servers differ there (PulseAudio averages,
// PipeWire's mixer keeps the power and so changes the level). Other counts
// are the server's to mix.
std::uint8_t channels_to_record(std::uint32_t native, std::uint16_t asked) {
    // These two pairs must match the converting branches of append_mixed, which leaves silence for
    // any other unequal pair. A stereo device asked for mono is recorded as 2 channels and
    // averaged here; a 6-channel one asked for mono is recorded as 1, and the server does the
    // mixing.
    if ((native == 2 && asked == 1) || (native == 1 && asked == 2)) return static_cast<std::uint8_t>(native);
    return static_cast<std::uint8_t>(asked);
}

// Appends `frames` frames of `from` channels (silence when `data` is null)
// to `out` as `to` channels.
void append_mixed(std::vector<float>& out, const float* data, std::size_t frames, std::size_t from, std::size_t to) {
    const std::size_t base = out.size();
    // The new part is zeroed before anything is copied, so returning early for null data leaves
    // silence of the right length and keeps the stream's timeline whole.
    out.resize(base + frames * to, 0.0f);
    if (!data) return;
    float* dst = out.data() + base;
    if (from == to) {
        std::memcpy(dst, data, frames * to * sizeof(float));
    } else if (from == 2 && to == 1) {
        // Half the sum keeps a signal that is equal in both channels at its level: 0.4 and 0.4
        // give 0.4, while 0.4 and 0.0 give 0.2.
        for (std::size_t i = 0; i < frames; ++i) dst[i] = (data[2 * i] + data[2 * i + 1]) * 0.5f;
    } else if (from == 1 && to == 2) {
        for (std::size_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = data[i];
    }
}

std::optional<std::uint32_t> pid_of(const pa_proplist* props) {
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text) return std::nullopt;
    try {
        // stoul throws when the text has no leading number or the number is out of range; both end
        // as no pid, and the stream is then passed over.
        return static_cast<std::uint32_t>(std::stoul(text));
    } catch (...) {
        return std::nullopt;
    }
}

// The public methods and open run on the caller's thread, the static callbacks on the library's. A
// caller's thread takes the server lock through Locked around its calls on a running loop;
// callbacks already hold it and take just mutex_.
class PulseSoundIn final : public SoundIn {
public:
    explicit PulseSoundIn(const SoundInRequest& request) : request_(request) {
        // The request is kept for the object's whole life, the caller's flag is not: cancel_ is
        // read in wait_for alone, which runs during open, so the flag has to live until open
        // returns.
        request_.cancel = nullptr;
        cancel_ = request.cancel;
        deadline_ = request.deadline;
        // A program's id is known from the start; a device's is filled in by open_device once the
        // server has said what it connected.
        if (request.kind == SoundInKind::Program) device_id_ = "pid:" + std::to_string(request.pid);
    }

    ~PulseSoundIn() override {
        if (!loop_) return;
        // Stopping joins the library's thread and must be done without the server lock. After it
        // no callback can run, so the streams and the context are taken down below without
        // locking. It also does nothing harmful on a loop that never started, which is the case
        // when open failed early.
        pa_threaded_mainloop_stop(loop_);
        for (auto& sub : subs_) release(*sub);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        // The loop goes last because the context and its streams were built on its API.
        pa_threaded_mainloop_free(loop_);
    }

    // Runs once per object. A failure at any step just returns: the destructor copes with whatever
    // part had been set up by then.
    lib::Result<void, SoundInError> open() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return error(SoundInFailure::Other, "нет памяти для звукового клиента");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velmora");
        if (!context_) return error(SoundInFailure::Other, "нет памяти для звукового клиента");
        pa_context_set_state_callback(context_, &PulseSoundIn::on_context_state, this);
        // Without autospawn the library does not launch a server when none is running, so that
        // case is reported as NoServer. The loop has not started yet, so these first calls need no
        // server lock.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return error(SoundInFailure::NoServer, server_text());
        if (pa_threaded_mainloop_start(loop_) < 0) return error(SoundInFailure::Other, "звуковой клиент не запустился");
        // Connecting goes on in the background; on_context_state raises one of the two flags and
        // wakes this wait.
        if (auto waited = wait_for([&] { return context_ready_ || context_failed_; }); !waited) return waited;
        if (context_failed_) return error(SoundInFailure::NoServer, server_text());

        {
            Locked pa(loop_);
            // The callback is set and the subscription sent before the lists are asked for, so a
            // playback stream that starts in between is reported by an event. One that is reported
            // both ways is dropped as a duplicate in consider_sink_input.
            pa_context_set_subscribe_callback(context_, &PulseSoundIn::on_event, this);
            auto mask = PA_SUBSCRIPTION_MASK_SERVER;
            if (request_.kind == SoundInKind::Program)
                mask = static_cast<pa_subscription_mask_t>(mask | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                           PA_SUBSCRIPTION_MASK_SINK);
            unref(pa_context_subscribe(context_, mask, nullptr, nullptr));
            ask_server_info();
            // Outputs are listed first and playback streams after them, because a playback stream
            // can be captured only when its output's monitor is already in monitors_.
            if (request_.kind == SoundInKind::Program) ask_sinks(true);
        }
        // on_server raises the flag even when the server gave no information, so the wait ends
        // either way and the defaults simply stay unset.
        if (auto waited = wait_for([&] { return server_known_; }); !waited) return waited;
        return request_.kind == SoundInKind::Program ? open_program() : open_device();
    }

    const std::string& device_id() const override { return device_id_; }
    bool server_gone() const override {
        std::lock_guard lock(mutex_);
        return context_failed_;
    }
    const std::string& description() const override { return description_; }

    std::optional<std::string> default_device() const override {
        std::lock_guard lock(mutex_);
        // With no microphone left the server's default source is an output's
        // monitor: that is no microphone to follow.
        if (request_.kind == SoundInKind::Mic) return default_source_is_mic_ ? default_source_ : std::nullopt;
        // Stays empty for Program, since on_server asks for the default output's monitor only when
        // the kind is System.
        return default_monitor_;
    }

    // Running out of time is no error: the result then has zero frames, or those that were
    // waiting. Streams to close are gathered under mutex_ and closed after it is released, because
    // closing needs the server lock and that one may not be taken second.
    lib::Result<SoundInTake> take(std::vector<float>& out, std::chrono::milliseconds limit) override {
        std::vector<pa_stream*> finished;
        SoundInTake taken;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, limit, [&] { return context_failed_ || has_news(); });
            if (context_failed_) return lib::fail("звуковой сервер пропал");
            taken = mix_into(out);
            // A device has exactly one stream, made by open_device and not erased below, so
            // front() exists. Its end is reported only when its queue is empty.
            if (request_.kind != SoundInKind::Program && subs_.front()->ended && subs_.front()->pending.empty())
                return lib::fail("устройство пропало");
            // Ended streams of a program leave once drained, and the capture goes on with the
            // others or with none. From here find no longer knows the stream, so a callback that
            // still comes for it changes nothing.
            std::erase_if(subs_, [&](const std::unique_ptr<Sub>& sub) {
                if (!sub->ended || !sub->pending.empty() || request_.kind != SoundInKind::Program) return false;
                finished.push_back(sub->stream);
                return true;
            });
        }
        if (!finished.empty()) {
            Locked pa(loop_);
            for (auto* stream : finished) {
                // Callbacks are cleared before disconnecting, so the state change that this causes
                // does not call back into the object.
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
        }
        return taken;
    }

private:
    // Holds the server lock for a scope. It is for the caller's thread only: the library forbids
    // taking this lock on its own loop thread, where callbacks run.
    struct Locked {
        explicit Locked(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    static lib::Unexpected<SoundInError> error(SoundInFailure kind, std::string text) {
        return lib::fail(SoundInError{kind, std::move(text)});
    }

    std::string server_text() const {
        return std::string("звуковой сервер недоступен: ") + pa_strerror(pa_context_errno(context_));
    }

    static void unref(pa_operation* op) {
        // Dropping the handle does not cancel the request; its callback still comes. The handle is
        // null when the request could not be sent.
        if (op) pa_operation_unref(op);
    }

    // Waits (without the server lock) until `done` holds, the deadline passes
    // or the caller cancels.
    template <class Pred>
    lib::Result<void, SoundInError> wait_for(Pred done) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the flag and the deadline, so an answer that is already
        // there wins over a deadline that has just passed. The condition runs with mutex_ held and
        // must not lock it again.
        while (!done()) {
            if (cancel_ && cancel_->load()) return error(SoundInFailure::TimedOut, "открытие отменено");
            if (Clock::now() >= deadline_) return error(SoundInFailure::TimedOut, "звуковой сервер не ответил вовремя");
            // The cancel flag is raised without a notification, so the wait is cut into 50 ms
            // pieces to notice it, and the deadline, soon enough.
            wake_.wait_for(lock, 50ms);
        }
        return {};
    }

    // Needs mutex_. The end of a program's stream is no news, since others may play on; with no
    // streams at all this is false and take waits out its full limit.
    bool has_news() const {
        return std::any_of(subs_.begin(), subs_.end(), [&](const auto& sub) {
            return sub->pending.size() >= request_.channels || (sub->ended && request_.kind != SoundInKind::Program);
        });
    }

    // Moves whole frames into `out`; a program's streams are summed, each
    // holding back the rest only while it keeps delivering. The date is the
    // first dated stream's.
    SoundInTake mix_into(std::vector<float>& out) {
        const std::size_t ch = request_.channels;
        const auto now = Clock::now();
        // SIZE_MAX stands for no limit yet. Each stream that is live and recent lowers ready to
        // what it holds: with 480 and 320 frames waiting, 320 are taken and 160 stay. If the
        // second has been quiet for 100 ms it no longer counts, so 480 are taken and its 320 are
        // added to the start.
        std::size_t ready = SIZE_MAX, most = 0;
        for (const auto& sub : subs_) {
            const std::size_t have = sub->pending.size() / ch;
            most = std::max(most, have);
            if (!sub->ended && now - sub->last_data < kQuietStream) ready = std::min(ready, have);
        }
        // No stream is live and recent, so there is nothing to wait for and the longest queue sets
        // the length.
        if (ready == SIZE_MAX) ready = most;
        const std::size_t base = out.size();
        out.resize(base + ready * ch, 0.0f);
        SoundInTake taken;
        taken.frames = ready;
        for (auto& sub : subs_) {
            // A stream with fewer frames than ready gives what it has; the rest of the block holds
            // the other streams alone.
            const std::size_t n = std::min(ready, sub->pending.size() / ch) * ch;
            if (n > 0 && !taken.first_at) {
                taken.first_at = sub->pending_at;
                taken.timing_reports = sub->pending_reports;
            }
            for (std::size_t i = 0; i < n; ++i) out[base + i] += sub->pending[i];
            sub->pending.erase(sub->pending.begin(), sub->pending.begin() + static_cast<std::ptrdiff_t>(n));
            // An emptied queue loses its date so that the next read sets a fresh one. Otherwise
            // the date moves on by what was taken: 160 frames at 16000 Hz move it by 10 ms.
            if (sub->pending.empty())
                sub->pending_at.reset();
            else if (sub->pending_at)
                *sub->pending_at += frames_span(n / ch);
        }
        if (ready == 0) taken.first_at.reset();
        return taken;
    }

    Clock::duration frames_span(std::size_t frames) const {
        // Counting in floating-point seconds keeps fractions that whole milliseconds would lose:
        // one frame at 16000 Hz is 62.5 microseconds.
        return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frames) / request_.rate));
    }

    // A server's name of its default device, when it has one: PipeWire's
    // answers "@DEFAULT_SOURCE@" and the like while it has none.
    static bool is_name(const std::optional<std::string>& name) {
        // An empty string counts as no name too; on_server stores one when the server names no
        // default.
        return name && !name->empty() && name->front() != '@';
    }

    // The source to record, by its name: a stream that must not move is
    // refused by some servers when it asks for "the default", and there the
    // default monitor need not be the default output's.
    lib::Result<std::string, SoundInError> source_to_open() {
        if (request_.kind == SoundInKind::Mic) {
            // A given name is passed on unchecked here; open_device asks the server about it and
            // reports NoDevice if it is unknown.
            if (request_.device) return *request_.device;
            std::lock_guard lock(mutex_);
            if (!is_name(default_source_)) return error(SoundInFailure::NoDevice, "микрофона по умолчанию нет");
            return *default_source_;
        }
        std::string sink;
        {
            std::lock_guard lock(mutex_);
            if (request_.device)
                sink = *request_.device;
            else if (is_name(default_sink_))
                sink = *default_sink_;
            else
                return error(SoundInFailure::NoDevice, "выхода по умолчанию нет");
            // Set before the request goes out, so that on_asked_sink can match the answer to this
            // name and the wait below cannot end on an earlier one.
            asked_sink_ = sink;
            asked_monitor_.reset();
            asked_sink_answered_ = false;
        }
        {
            Locked pa(loop_);
            unref(pa_context_get_sink_info_by_name(context_, sink.c_str(), &PulseSoundIn::on_asked_sink, this));
        }
        if (auto waited = wait_for([&] { return asked_sink_answered_; }); !waited) return lib::fail(waited.error());
        std::lock_guard lock(mutex_);
        if (!asked_monitor_) return error(SoundInFailure::NoDevice, "нет выхода «" + sink + "»");
        return *asked_monitor_;
    }

    lib::Result<void, SoundInError> open_device() {
        auto resolved = source_to_open();
        if (!resolved) return lib::fail(resolved.error());
        const std::string source = *resolved;
        {
            Locked pa(loop_);
            // One query brings the description, the native channel count and whether the source is
            // a monitor, all needed before a stream is made.
            unref(pa_context_get_source_info_by_name(context_, source.c_str(), &PulseSoundIn::on_source, this));
        }
        if (auto waited = wait_for([&] { return source_answered_; }); !waited) return waited;
        // The answer ended without an entry, so the count is still 0: no such source.
        if (!source_channels_) return error(SoundInFailure::NoDevice, "нет устройства «" + source + "»");
        if (description_.empty()) description_ = "?";
        // The default source, or a name given, may be an output's monitor:
        // recorded as the microphone it would put the far side on our track.
        if (request_.kind == SoundInKind::Mic && opened_monitor_)
            return error(SoundInFailure::NoDevice, "«" + description_ + "» — звук выхода, а не микрофон");
        Sub* sub = nullptr;
        {
            Locked pa(loop_);
            sub = add_stream(source, PA_INVALID_INDEX, channels_to_record(source_channels_, request_.channels));
            if (!sub) return error(SoundInFailure::Other, pa_strerror(pa_context_errno(context_)));
        }
        // The pointer stays good without the lock because the Sub lives on the heap behind a
        // unique_ptr and only take, which cannot run before open returns, erases entries.
        if (auto waited = wait_for([&] { return sub->ready || sub->ended; }); !waited) return waited;
        if (sub->ended) return error(SoundInFailure::NoDevice, "нет устройства «" + source + "»");
        {
            Locked pa(loop_);
            if (const char* name = pa_stream_get_device_name(sub->stream)) device_id_ = name;
        }
        return {};
    }

    // A program that plays nothing yet opens all the same: its streams are
    // taken up as they come, and until then it is silence. One that has
    // ended will never play.
    lib::Result<void, SoundInError> open_program() {
        if (!process_alive(request_.pid)) return error(SoundInFailure::NoSound, "процесса нет");
        if (auto waited = wait_for([&] { return programs_listed_; }); !waited) return waited;
        // With no streams all_of is true and the wait ends at once, which is how a silent program
        // opens. With streams it waits until one is ready, or until all have ended, which is an
        // error below.
        if (auto waited = wait_for([&] {
                return std::any_of(subs_.begin(), subs_.end(), [](const auto& s) { return s->ready; }) ||
                       std::all_of(subs_.begin(), subs_.end(), [](const auto& s) { return s->ended; });
            });
            !waited)
            return waited;
        std::lock_guard lock(mutex_);
        if (!subs_.empty() && std::none_of(subs_.begin(), subs_.end(), [](const auto& s) { return s->ready; }))
            return error(SoundInFailure::NoSound, "потоки звука процесса не открылись");
        description_ = device_id_;
        return {};
    }

    bool program_heard() const override {
        std::lock_guard lock(mutex_);
        return request_.kind != SoundInKind::Program || program_heard_;
    }

    // Under the server lock.
    Sub* add_stream(const std::string& source, std::uint32_t sink_input, std::uint8_t channels) {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, request_.rate, channels};
        pa_channel_map map;
        // The extending form also gives a map for channel counts that have no standard layout, by
        // filling up with auxiliary channels.
        pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* stream = pa_stream_new(context_, "Velmora", &format, &map);
        if (!stream) return nullptr;
        auto sub = std::make_unique<Sub>();
        sub->stream = stream;
        sub->channels = channels;
        sub->sink_input = sink_input;
        Sub* raw = sub.get();
        {
            // The caller holds the server lock already, but take walks subs_ under mutex_ alone,
            // so the insertion needs this one as well.
            std::lock_guard lock(mutex_);
            subs_.push_back(std::move(sub));
        }
        pa_stream_set_state_callback(stream, &PulseSoundIn::on_stream_state, this);
        pa_stream_set_read_callback(stream, &PulseSoundIn::on_read, this);
        pa_stream_set_latency_update_callback(stream, &PulseSoundIn::on_timing, this);
        // Must come before connecting: it narrows the output's monitor to this one playback stream
        // instead of the whole mix.
        if (sink_input != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream, sink_input);
        pa_buffer_attr attr;
        // All bits set means the server's default for each field. Only the fragment size is then
        // chosen, 10 ms of sound: at 16000 Hz mono that is 160 frames of 4 bytes, 640 bytes.
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &format));
        // Timing kept current, so each read can tell when its sound was captured.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        // A refused stream stays in subs_ marked as ended, so the waits in open see the failure
        // and take or the destructor still frees it. A null result therefore means only that no
        // stream could be created.
        if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
            std::lock_guard lock(mutex_);
            raw->ended = true;
        }
        return raw;
    }

    // Needs mutex_. Gives null for a stream take has already removed, so callers have to check.
    Sub* find(pa_stream* stream) {
        for (auto& sub : subs_)
            if (sub->stream == stream) return sub.get();
        return nullptr;
    }

    void release(Sub& sub) {
        // The pointer is cleared at the end, so a second call does nothing.
        if (!sub.stream) return;
        pa_stream_set_read_callback(sub.stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(sub.stream, nullptr, nullptr);
        pa_stream_set_state_callback(sub.stream, nullptr, nullptr);
        pa_stream_disconnect(sub.stream);
        pa_stream_unref(sub.stream);
        sub.stream = nullptr;
    }

    void ask_server_info() { unref(pa_context_get_server_info(context_, &PulseSoundIn::on_server, this)); }

    static void on_asked_sink(pa_context*, const pa_sink_info* info, int eol, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        {
            std::lock_guard lock(self->mutex_);
            if (info && info->name && self->asked_sink_ == info->name && info->monitor_source_name)
                self->asked_monitor_ = info->monitor_source_name;
            // The end mark arrives in a call of its own, without an entry, and is negative on an
            // error such as an unknown name. Either way it is not zero, so the waiting open goes
            // on and finds asked_monitor_ empty.
            if (eol) self->asked_sink_answered_ = true;
        }
        self->wake_.notify_all();
    }

    // The default output's monitor, as the server names it.
    static void on_default_sink(pa_context*, const pa_sink_info* info, int, void* self_) {
        if (!info || !info->name || !info->monitor_source_name) return;
        auto* self = static_cast<PulseSoundIn*>(self_);
        std::lock_guard lock(self->mutex_);
        // The default may have changed while the query was under way; an answer about the former
        // one is ignored.
        if (self->default_sink_ == info->name) self->default_monitor_ = info->monitor_source_name;
    }

    void ask_sinks(bool then_programs) {
        auto* cb = then_programs ? &PulseSoundIn::on_sink_then_programs : &PulseSoundIn::on_sink;
        unref(pa_context_get_sink_info_list(context_, cb, this));
    }

    // Decides whether a playback stream belongs to the program and starts capturing it. The first
    // listing and the later events both come here, so it has to bear seeing the same stream
    // repeatedly.
    void consider_sink_input(const pa_sink_input_info& info) {
        const auto pid = pid_of(info.proplist);
        if (!pid) return;
        std::optional<Monitor> monitor;
        {
            std::lock_guard lock(mutex_);
            for (const auto& sub : subs_)
                if (sub->sink_input == info.index) return;
            // Copied out so that the lock can be dropped before /proc is read and the stream is
            // made; add_stream takes mutex_ itself. If the output is not known yet nothing is
            // opened, and a later change event brings the stream here again.
            if (auto it = monitors_.find(info.sink); it != monitors_.end()) monitor = it->second;
        }
        if (!is_same_or_descendant(*pid, request_.pid)) return;
        // A stream's monitor carries it as its output mixes it, in the output's channels.
        if (monitor) add_stream(monitor->name, info.index, channels_to_record(monitor->channels, request_.channels));
    }

    // Callbacks run on the server thread with the server lock held.
    static void on_context_state(pa_context* c, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        const auto state = pa_context_get_state(c);
        {
            std::lock_guard lock(self->mutex_);
            if (state == PA_CONTEXT_READY) self->context_ready_ = true;
            // A terminated connection counts as failed too. The flag is not lowered again, so
            // every later take reports the server as gone.
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) self->context_failed_ = true;
        }
        self->wake_.notify_all();
    }

    static void on_stream_state(pa_stream* s, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        const auto state = pa_stream_get_state(s);
        {
            std::lock_guard lock(self->mutex_);
            if (Sub* sub = self->find(s)) {
                if (state == PA_STREAM_READY) sub->ready = true;
                if (state == PA_STREAM_READY) self->program_heard_ = true;
                // Both a refusal and a later loss end the stream; samples it delivered before stay
                // in pending for take.
                if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) sub->ended = true;
            }
        }
        self->wake_.notify_all();
    }

    // When the next frame to read was captured: the stream's latency is the
    // time from its capture to now.
    static std::optional<Clock::time_point> read_position_at(pa_stream* s) {
        pa_usec_t usec = 0;
        int negative = 0;
        // Fails while no timing report has come; the samples are then queued without a date.
        if (pa_stream_get_latency(s, &usec, &negative) < 0) return std::nullopt;
        const auto latency = std::chrono::microseconds(usec);
        // A latency of 20000 microseconds dates the next frame 20 ms back. A negative one, which
        // the library reports by a separate flag, puts it ahead of now by that amount.
        return negative ? Clock::now() + latency : Clock::now() - latency;
    }

    static void on_timing(pa_stream* s, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        std::lock_guard lock(self->mutex_);
        // Counted here and copied to pending_reports when a date is taken, so a reader can tell
        // dates resting on different reports apart.
        if (Sub* sub = self->find(s)) ++sub->timing_reports;
    }

    // The automatic timing reports come ever more rarely; between them the
    // date is only interpolated, so a fresh report is asked for every 100 ms.
    void ask_timing(pa_stream* s) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            Sub* sub = find(s);
            if (!sub || now - sub->report_asked < kTimingEvery) return;
            // Noted before asking, under the same lock as the test, so reads that follow within
            // the interval return early. The result is not awaited; on_timing hears of it.
            sub->report_asked = now;
        }
        unref(pa_stream_update_timing_info(s, nullptr, nullptr));
    }

    static void on_read(pa_stream* s, std::size_t, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        self->ask_timing(s);
        // Read before the loop, because the latency refers to the first unread sample and dropping
        // fragments moves that position.
        const auto at = read_position_at(s);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means there is nothing to read. Null data with a length is a hole, which
            // goes on below and has to be dropped like any other fragment.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            {
                std::lock_guard lock(self->mutex_);
                if (Sub* sub = self->find(s)) {
                    // Divided by the recorded channels, not the asked ones: 1280 bytes of stereo
                    // are 160 frames, which become 160 samples when mono was asked for.
                    const std::size_t frames = bytes / sizeof(float) / sub->channels;
                    if (sub->pending.empty()) {
                        sub->pending_at = at;
                        sub->pending_reports = sub->timing_reports;
                    }
                    // A hole in the server's data is silence of its length.
                    append_mixed(sub->pending, static_cast<const float*>(data), frames, sub->channels,
                                 self->request_.channels);
                    sub->last_data = Clock::now();
                }
            }
            // The fragment's memory belongs to the library until this call, so the samples have to
            // be copied out before it.
            pa_stream_drop(s);
        }
        self->wake_.notify_all();
    }

    static void on_server(pa_context* c, const pa_server_info* info, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        {
            std::lock_guard lock(self->mutex_);
            if (info) {
                const std::string source = info->default_source_name ? info->default_source_name : "";
                // A new name is not reported as a microphone until on_default_source confirms it.
                // An unchanged name keeps its state, so unrelated server events do not make
                // default_device go blank for a moment.
                if (source != self->default_source_) self->default_source_is_mic_ = false;
                self->default_source_ = source;
                const std::string sink = info->default_sink_name ? info->default_sink_name : "";
                // The old monitor belongs to the former output; default_device gives nothing until
                // on_default_sink names the new one.
                if (sink != self->default_sink_) self->default_monitor_.reset();
                self->default_sink_ = sink;
                if (self->request_.kind == SoundInKind::System && is_name(sink))
                    unref(pa_context_get_sink_info_by_name(c, sink.c_str(), &PulseSoundIn::on_default_sink, self));
                if (self->request_.kind == SoundInKind::Mic && is_name(source))
                    unref(pa_context_get_source_info_by_name(c, source.c_str(), &PulseSoundIn::on_default_source,
                                                             self));
            }
            self->server_known_ = true;
        }
        self->wake_.notify_all();
    }

    static void on_default_source(pa_context*, const pa_source_info* info, int, void* self_) {
        if (!info || !info->name) return;
        auto* self = static_cast<PulseSoundIn*>(self_);
        std::lock_guard lock(self->mutex_);
        // The same guard against a late answer as in on_default_sink. A source that belongs to no
        // output has PA_INVALID_INDEX here.
        if (self->default_source_ == info->name)
            self->default_source_is_mic_ = info->monitor_of_sink == PA_INVALID_INDEX;
    }

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        {
            std::lock_guard lock(self->mutex_);
            if (info && info->description) self->description_ = info->description;
            if (info) self->opened_monitor_ = info->monitor_of_sink != PA_INVALID_INDEX;
            if (info) self->source_channels_ = info->sample_spec.channels;
            // Entry and end mark come in separate calls, so the waiting open is released only
            // after the fields above are set.
            if (eol) self->source_answered_ = true;
        }
        self->wake_.notify_all();
    }

    static void note_sink(PulseSoundIn* self, const pa_sink_info* info) {
        if (!info->monitor_source_name) return;
        std::lock_guard lock(self->mutex_);
        // Overwrites what was stored for the index, so each new listing brings names and channel
        // counts up to date.
        self->monitors_[info->index] = {info->monitor_source_name, info->sample_spec.channels};
    }

    static void on_sink(pa_context*, const pa_sink_info* info, int, void* self_) {
        if (info) note_sink(static_cast<PulseSoundIn*>(self_), info);
    }

    static void on_sink_then_programs(pa_context* c, const pa_sink_info* info, int eol, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        if (info) note_sink(self, info);
        // Chained at the end mark, so monitors_ is filled before the first playback stream is
        // looked at.
        if (eol) unref(pa_context_get_sink_input_info_list(c, &PulseSoundIn::on_program_listing, self));
    }

    static void on_program_listing(pa_context*, const pa_sink_input_info* info, int eol, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        if (info) self->consider_sink_input(*info);
        if (eol) {
            {
                std::lock_guard lock(self->mutex_);
                // Raised after the streams listed have gone through consider_sink_input, so
                // open_program, waking on it, sees them in subs_. An end by error raises it too.
                self->programs_listed_ = true;
            }
            self->wake_.notify_all();
        }
    }

    static void on_sink_input(pa_context*, const pa_sink_input_info* info, int, void* self_) {
        if (info) static_cast<PulseSoundIn*>(self_)->consider_sink_input(*info);
    }

    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self_) {
        auto* self = static_cast<PulseSoundIn*>(self_);
        // The event type packs the kind of object and what happened to it into one number; the two
        // masks separate them.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) self->ask_server_info();
        // A new output must be in monitors_ before streams playing to it can be captured, so the
        // outputs are listed again. Playback streams are not listed again here.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_REMOVE) self->ask_sinks(false);
        // A new stream may reach its output only with a later change (PipeWire
        // links it after telling of it): a change of one not yet heard is looked at too.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_REMOVE)
            unref(pa_context_get_sink_input_info(c, index, &PulseSoundIn::on_sink_input, self));
    }

    SoundInRequest request_;
    const std::atomic<bool>* cancel_ = nullptr;
    Clock::time_point deadline_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string device_id_;
    std::string description_;

    // Guards what follows; taken inside callbacks (after the server lock).
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool context_ready_ = false;
    bool context_failed_ = false;
    bool server_known_ = false;
    bool programs_listed_ = false;
    bool program_heard_ = false;  // one of the program's streams has opened
    // Nothing until the first answer of the server, afterwards possibly an empty or placeholder
    // name; is_name tells these from a real one.
    std::optional<std::string> default_source_;
    bool default_source_is_mic_ = false;  // known to be no output's monitor
    bool opened_monitor_ = false;
    // The source an open asked about: answered, and its channels (0 when it is not there).
    bool source_answered_ = false;
    std::uint32_t source_channels_ = 0;
    std::optional<std::string> default_sink_;
    std::optional<std::string> default_monitor_;  // the default sink's monitor, once the server named it
    // The output an open asked about, and its monitor's name.
    std::string asked_sink_;
    std::optional<std::string> asked_monitor_;
    bool asked_sink_answered_ = false;
    struct Monitor {
        std::string name;            // the monitor source's
        std::uint32_t channels = 0;  // the sink's
    };
    std::map<std::uint32_t, Monitor> monitors_;  // by sink index
    // Held by pointer so that a Sub keeps its address when the vector grows; open_device relies on
    // that.
    std::vector<std::unique_ptr<Sub>> subs_;
};

}  // namespace

std::optional<std::uint32_t> parent_process(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The file is missing or unreadable once the process has gone.
    if (!std::getline(in, line)) return std::nullopt;
    // The name in parentheses may hold spaces and parentheses: the state and
    // parent follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For a line such as "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and
    // parent 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    std::uint32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

bool process_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    // The state letter stands two places after the parenthesis, past one space; a line cut off
    // before it counts as not alive.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    // Z is a zombie, which has ended but is not yet reaped by its parent, and X is a dead process.
    return state != 'Z' && state != 'X';
}

bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor) {
    // Climbs one parent at a time: from 300 over 200 to 100 it finds ancestor 100 on the third
    // test. The limit of 64 steps bounds the walk, since each step reads /proc anew and processes
    // may change in between. A process that vanishes on the way gives false.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor) return true;
        const auto parent = parent_process(pid);
        if (!parent) return false;
        pid = *parent;
    }
    // The loop stops at pid 1 without comparing it, so an ancestor of 1 is matched here.
    return pid == ancestor;
}

lib::Result<std::unique_ptr<SoundIn>, SoundInError> open_sound_in(const SoundInRequest& request) {
    auto sound = std::make_unique<PulseSoundIn>(request);
    // On failure the object is destroyed on return, and its destructor undoes what open had set
    // up.
    if (auto opened = sound->open(); !opened) return lib::fail(opened.error());
    return std::unique_ptr<SoundIn>(std::move(sound));
}

}  // namespace platform
