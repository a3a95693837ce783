/*
 * Runs a live microphone recording through its filters as a row of child processes joined by
 * pipes, while a clean copy is written beside the main track. feed_chain writes each block to the
 * clean copy and queues it; one thread feeds the queue to the first stage and another reads the
 * last stage into the track. The first failure is stored in the shared state and stops the
 * filtering, but the clean copy goes on. Destroying the chain drains the pipes, ends the
 * processes, fills the main track's missing end from the clean copy and hands over the report.
 */
#include "live_filters/live_chain.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "ffmpeg/locate.h"
#include "lib/threads.h"
#include "live_filters/graph.h"
#include "logs/log.h"
#include "live_filters/rnnoise_model.h"
#include "storage/paths.h"
#include "storage/write_failure.h"
#include "vst_host/launcher.h"

namespace live_filters {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kQueueBlocks = 6000;
// Three seconds at 48 kHz: the furthest the output may fall behind the input before the chain
// counts as failed.
constexpr std::uint64_t kLagFrames = 144000;
constexpr std::chrono::milliseconds kStartLimit = 20s;
// Zero means that no test value is set and kStartLimit applies.
std::atomic<std::chrono::milliseconds::rep> g_test_start_limit{0};
constexpr auto kTailLimit = 20s;
constexpr std::size_t kReadBytes = 8192;

// Must match the case in which the graph text names the model file, or ffmpeg would start outside
// the model's folder.
bool uses_noise_model(const FilterStage& stage) {
    for (const auto* f : stage.filters)
        if (const auto* n = std::get_if<Noise>(&f->kind); n && !n->speex) return true;
    return false;
}

std::string state_argument(const AudioFilter& filter) {
    const auto path = vst_state_path(paths::data_dir() / "video-defaults" / "defaults.wav", filter.id);
    struct stat info {};
    // A dash stands for no saved state. A link or a folder at that path counts as none too.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path.string() : "-";
}

struct Command {
    platform::ChildSpec launch;
    ChainProcess process;
};

// The stage must hold at least one filter. Its first filter gives the process its id, so a crash
// of an ffmpeg stage with several filters is reported under the first of them.
lib::Result<Command> stage_command(const FilterStage& stage, const std::filesystem::path& ffmpeg,
                                   const lib::Result<std::filesystem::path>& model_dir) {
    Command c;
    const AudioFilter& head = *stage.filters.front();
    c.process.id = head.id;
    if (stage.plugin) {
        const auto& plugin = std::get<Plugin>(head.kind);
        const auto self = platform::executable_path();
        if (!self) return lib::fail("Не найден свой exe: " + std::string(std::strerror(ENOENT)));
        c.launch.program = vst_host::host_program(*self);
        c.launch.args = {"--vst-host", "stream", plugin.path, plugin.cid, state_argument(head)};
        c.process.label = "Плагин «" + plugin.name + "»";
        return c;
    }
    // A stage that needs the noise model does not run in some other folder.
    if (uses_noise_model(stage) && !model_dir) return lib::fail(model_dir.error());
    c.launch.program = ffmpeg;
    // The input format is stated in full, so probing is cut to the minimum and ffmpeg does not
    // hold back sound to analyse it. Flushing each packet keeps the output from waiting in a
    // buffer, which would look like lag.
    c.launch.args = {"-hide_banner",
                     "-loglevel",
                     "error",
                     "-probesize",
                     "32",
                     "-analyzeduration",
                     "0",
                     "-f",
                     "f32le",
                     "-ar",
                     "48000",
                     "-ac",
                     "2",
                     "-i",
                     "pipe:0",
                     "-filter_complex",
                     "[0:a]anull[src];" + stage_graph(stage.filters),
                     "-map",
                     "[o]",
                     "-flush_packets",
                     "1",
                     "-f",
                     "f32le",
                     "pipe:1"};
    // The graph names the noise model without a folder, so this working folder is what lets ffmpeg
    // find it.
    if (model_dir) c.launch.cwd = *model_dir;
    c.process.label = "Фильтры звука";
    return c;
}

// For a start that fails halfway: the stages already running are killed and then waited for, so
// that none stays behind as a zombie.
void end_started(std::vector<ChainProcess>& started) {
    for (auto& p : started) {
        platform::kill_child(p.pid);
        (void)platform::wait_child(p.pid);
    }
}

bool failed(ChainState& state) {
    std::lock_guard lock(state.failure_lock);
    return state.failure.has_value();
}

void write_chain_input(std::shared_ptr<BlockQueue> queue, std::shared_ptr<ChainState> state, platform::Fd input,
                       bool stereo) {
    std::vector<float> frames;
    while (auto block = queue->recv()) {
        frames.clear();
        for (const float s : *block) {
            frames.push_back(s);
            // The stages work in stereo, so a mono sample goes to both sides.
            if (!stereo) frames.push_back(s);
        }
        // A stage that died shows here as a broken pipe (SIGPIPE is ignored).
        if (!platform::write_all(input, reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float))) {
            chain_exit_status(*state, "цепочка перестала принимать звук", "");
            break;
        }
    }
    // Closing the pipe gives the first stage its end of input; it finishes and closes its own
    // output, and the end travels down the row. Closing the queue then makes later sends report
    // Gone.
    input.reset();
    queue->close_receiving();
}

void read_chain_output(std::shared_ptr<ChainState> state, SampleSink track, platform::Fd output, bool stereo) {
    std::vector<char> carry;
    std::vector<char> buffer(kReadBytes);
    std::vector<float> samples;
    for (;;) {
        const auto got = platform::read_some(output, buffer.data(), buffer.size());
        if (!got || *got == 0) break;
        // Once a failure is recorded, further output is dropped; the clean copy supplies the rest
        // of the track at the end.
        if (failed(*state)) break;
        carry.insert(carry.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        // A frame is two floats, 8 bytes, and a read may end inside one. Of 8190 bytes, 1023
        // frames are used and 6 bytes wait in carry for the next read.
        const std::size_t whole = carry.size() / 8;
        samples.clear();
        for (std::size_t f = 0; f < whole; ++f) {
            float lr[2];
            std::memcpy(lr, carry.data() + f * 8, 8);
            // A plug-in or filter may give NaN or infinity; these become silence before they reach
            // the track.
            const auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
            if (stereo) {
                samples.push_back(clean(lr[0]));
                samples.push_back(clean(lr[1]));
            } else {
                samples.push_back(clean((lr[0] + lr[1]) * 0.5f));
            }
        }
        carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole * 8));
        if (samples.empty()) continue;
        track(samples);
        // Counts samples, not frames, in the track's own channel count, so that it compares
        // directly with what feed_chain counts as fed.
        state->produced += samples.size();
    }
    // The end of output is normal only after the destructor has set stop; before that it means
    // that a stage went away during the recording.
    if (!state->stop.load()) chain_exit_status(*state, "цепочка замолчала посреди записи", "");
}

// Waits until the process ends or the deadline passes; reaps it.
void await_process(ChainProcess& p, lib::Clock& clock, Clock::time_point deadline) {
    while (!p.ended) {
        const auto status = platform::try_wait_child(p.pid);
        // The status cannot be read, so waiting longer would not help; ended stays unset.
        if (!status) return;
        if (*status) {
            p.ended = *status;
            return;
        }
        if (clock.now() >= deadline) {
            platform::kill_child(p.pid);
            if (auto waited = platform::wait_child(p.pid)) p.ended = *waited;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// A file that is missing or unreadable counts as empty, so a missing main track is filled from the
// clean copy from its first byte.
std::uint64_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Two bytes per sample: 192000 bytes in stereo are 48000 frames, or 1000 ms.
std::uint64_t track_ms(std::uint64_t bytes, std::uint16_t channels) { return bytes / (channels * 2u) * 1000 / 48000; }

// Makes the main track as long as the clean copy: its missing end comes from
// the clean copy, a surplus is cut.
lib::Status align_to_clean(const std::filesystem::path& main, const std::filesystem::path& clean) {
    std::error_code ec;
    const auto clean_size = std::filesystem::file_size(clean, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    const auto main_size = size_of(main);
    if (main_size < clean_size) {
        std::ifstream from(clean, std::ios::binary);
        // Both tracks are matched by byte offset. With 100000 bytes in the main track and 120000
        // in the clean one, the last 20000 are appended. Both writers must have finished before
        // this.
        from.seekg(static_cast<std::streamoff>(main_size));
        std::ofstream to(main, std::ios::binary | std::ios::app);
        if (!from || !to) return lib::fail(std::string(std::strerror(errno)));
        to << from.rdbuf();
        if (!to.flush()) return lib::fail(std::string(std::strerror(errno)));
    } else if (main_size > clean_size) {
        std::filesystem::resize_file(main, clean_size, ec);
        if (ec) return lib::fail(storage::write_reason(ec));
    }
    return {};
}

}  // namespace

std::filesystem::path clean_track_path(const std::filesystem::path& track) {
    auto clean = track;
    // A track "mic.pcm" gives "mic.clean.pcm" in the same folder.
    return clean.replace_extension("clean.pcm");
}

std::chrono::milliseconds chain_start_limit() {
    const auto test = g_test_start_limit.load();
    return test > 0 ? std::chrono::milliseconds(test) : kStartLimit;
}

void set_chain_start_limit_for_tests(std::chrono::milliseconds limit) { g_test_start_limit.store(limit.count()); }

void chain_exit_status(ChainState& state, const std::string& message, const std::string& filter_id) {
    // Held for the whole call, so the first failure wins and later callers return without changing
    // it. The processes lock is taken second; code that needs both must keep this order.
    std::lock_guard failure_lock(state.failure_lock);
    if (state.failure) return;
    std::lock_guard processes_lock(state.processes_lock);
    std::optional<ChainFailure> blamed;
    // A broken pipe can be noticed a moment before the process that caused it can be reaped. Ten
    // passes with 30 ms between them give it about 300 ms to show its exit status.
    for (int pass = 0; pass < 10 && !blamed; ++pass) {
        for (auto& p : state.processes)
            if (!p.ended)
                if (auto status = platform::try_wait_child(p.pid); status && *status) p.ended = *status;
        // The stage nearest the output that ended badly is the cause: the
        // stages before it die of the broken pipe it leaves.
        for (auto it = state.processes.rbegin(); it != state.processes.rend(); ++it)
            if (it->ended && !it->ended->success()) {
                blamed = ChainFailure{it->label + " упал", it->id};
                break;
            }
        if (!blamed) std::this_thread::sleep_for(30ms);
    }
    // No stage ended badly, as when the chain is just too slow, so the caller's message is used,
    // with the first stage's id if none was given.
    if (!blamed) {
        const std::string first = state.processes.empty() ? "" : state.processes.front().id;
        blamed = ChainFailure{message, filter_id.empty() ? first : filter_id};
    }
    logs::warn("живые фильтры: " + blamed->reason + " — дальше чистый микрофон");
    // Killing the remaining stages closes their pipe ends, which frees a thread blocked on reading
    // or writing. Stages already reaped are skipped because their pid may belong to another
    // process by now. Reaping is left to the destructor.
    for (const auto& p : state.processes)
        if (!p.ended) platform::kill_child(p.pid);
    state.failure = std::move(blamed);
}

// Starts the stages from first to last, each reading the output of the one before, and then the
// two threads. An error before the threads start ends the stages already running.
lib::Result<std::unique_ptr<LiveChain>> run_mic_chain(ChainSetup setup) {
    const auto stages = active_filters(setup.filters);
    if (stages.empty()) return lib::fail("цепочка пустая");
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail("FFmpeg: " + ffmpeg.error());
    // A failure here is not final: stage_command refuses only a stage that needs the model.
    const auto model_dir = live_filters::rnnoise_model_path();

    std::vector<ChainProcess> started;
    platform::Fd chain_input, current_output;
    for (const auto& stage : stages) {
        auto command = stage_command(stage, *ffmpeg, model_dir);
        if (!command) {
            end_started(started);
            return lib::fail(command.error());
        }
        command->launch.out = platform::ChildOutput::Pipe;
        command->launch.err = platform::ChildOutput::Null;
        command->launch.out_pipe_bytes = 1 << 20;
        if (started.empty()) {
            command->launch.in = platform::ChildInput::Pipe;
        } else {
            command->launch.in = platform::ChildInput::FromFd;
            command->launch.in_fd = current_output.get();
        }
        auto child = platform::spawn_child(command->launch);
        // The child has its own copy by now. If this one stayed open, the stage before would not
        // get a broken pipe when its reader dies, and could block on a full pipe.
        current_output.reset();
        if (!child) {
            end_started(started);
            return lib::fail("цепочка не запустилась: " + child.error());
        }
        // Only the first stage takes its input from this process; the writer thread gets this end.
        if (started.empty()) chain_input = std::move(child->in);
        current_output = std::move(child->out);
        command->process.pid = child->pid;
        started.push_back(std::move(command->process));
    }

    auto chain = std::make_unique<LiveChain>();
    chain->state = std::make_shared<ChainState>();
    chain->state->processes = std::move(started);
    chain->first_id = chain->state->processes.front().id;
    chain->sender = std::make_shared<BlockQueue>(kQueueBlocks);
    chain->track_path = setup.track_path;
    chain->clean_path = clean_track_path(setup.track_path);
    chain->chain_json = std::move(setup.chain_json);
    chain->report = std::move(setup.report);
    chain->clean_sink = std::move(setup.clean_sink);
    chain->channels = setup.channels;
    chain->clock = setup.clock;
    const bool stereo = setup.channels == 2;
    try {
        auto input = std::make_shared<platform::Fd>(std::move(chain_input));
        chain->writer =
                lib::spawn_thread("vl-live-mic-in", [queue = chain->sender, state = chain->state, input, stereo] {
                    write_chain_input(queue, state, std::move(*input), stereo);
                    // The destructor polls this flag because joining a thread has no time limit.
                    state->input_done = true;
                });
        auto output = std::make_shared<platform::Fd>(std::move(current_output));
        auto track = std::make_shared<SampleSink>(std::move(setup.track_sink));
        chain->reader = lib::spawn_thread("vl-live-mic-out", [state = chain->state, output, track, stereo] {
            // The main track's writer is released here, when the output ends.
            auto sink = std::move(*track);
            read_chain_output(state, std::move(sink), std::move(*output), stereo);
            state->output_done = true;
        });
    } catch (const std::system_error& e) {
        return lib::fail(std::string(e.what()));
    }
    // The time allowed for the first output runs from here, once the stages and both threads are
    // started.
    chain->started_at = chain->clock->now();
    return chain;
}

void feed_chain(LiveChain& chain, std::span<const float> block) {
    // Past the recording's stop both copies end together.
    if (chain.report && chain.report->past_stop(chain.clock->now())) return;
    // Written before the failure check, so the clean copy stays complete after the filters fail.
    if (chain.clean_sink) chain.clean_sink(block);
    if (failed(*chain.state)) return;
    const std::uint64_t produced = chain.state->produced.load();
    // Until the first output arrives only the start limit applies, since slow-loading stages let
    // the input pile up; after that the lag is measured.
    if (produced != 0) {
        // Both are unsigned, so the comparison keeps the difference from wrapping when more came
        // out than went in.
        const std::uint64_t lag = chain.fed > produced ? chain.fed - produced : 0;
        // In samples: 288000 for stereo, 144000 for mono, three seconds either way.
        if (lag > chain.channels * kLagFrames)
            return chain_exit_status(*chain.state, "фильтры микрофона не успевают за записью", chain.first_id);
    } else if (chain.clock->now() - chain.started_at > chain_start_limit()) {
        return chain_exit_status(*chain.state, "цепочка фильтров не запустилась", chain.first_id);
    }
    if (!chain.sender) return;
    // The block is copied because the queue outlives the caller's span. Only accepted blocks count
    // as fed.
    switch (chain.sender->try_send(std::vector<float>(block.begin(), block.end()))) {
        case BlockQueue::Sent::Accepted:
            chain.fed += block.size();
            break;
        case BlockQueue::Sent::Full:
            chain_exit_status(*chain.state, "фильтры микрофона не успевают за записью", chain.first_id);
            break;
        // The input thread has already closed the queue, so there is nothing left to feed.
        case BlockQueue::Sent::Gone:
            break;
    }
}

std::function<void(std::span<const float>)> mic_chain_sink(std::unique_ptr<LiveChain> chain) {
    // std::function needs a copyable target, so ownership is shared. When the last copy of the
    // sink goes, the chain is destroyed, and that is what finishes the recording.
    auto owned = std::shared_ptr<LiveChain>(std::move(chain));
    return [owned](std::span<const float> block) { feed_chain(*owned, block); };
}

LiveChain::~LiveChain() {
    if (!state) return;
    // Set before the input is closed, so that the reader takes the coming end of output as normal
    // and not as a failure.
    state->stop = true;
    // Lets go of the clean track's writer, so that its file can be complete before its size is
    // read below.
    clean_sink = nullptr;
    if (sender) sender->close_sending();
    sender.reset();
    // The tail limit bounds the whole wait: the input thread, the output
    // thread and the stage processes; past it the stages are ended.
    const auto deadline = clock->now() + kTailLimit;
    while (!state->input_done.load() || !state->output_done.load()) {
        if (clock->now() >= deadline) {
            // Besides recording the failure, this kills the stages, which unblocks both threads so
            // that the joins below can return.
            chain_exit_status(*state, "цепочка не дописала хвост", "");
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    {
        std::lock_guard lock(state->processes_lock);
        // The stages share the one deadline, so several slow ones do not add 20 seconds each.
        for (auto& p : state->processes) await_process(p, *clock, deadline);
    }
    // Measured before the alignment, because afterwards both sizes match and the point where the
    // filtered sound ended would be lost.
    const std::uint64_t main_bytes = size_of(track_path), clean_bytes = size_of(clean_path);
    if (auto aligned = align_to_clean(track_path, clean_path); !aligned)
        logs::warn("живые фильтры: дорожка не выровнялась по чистой: " + aligned.error());
    ChainReport done;
    {
        std::lock_guard lock(state->failure_lock);
        // The failure is placed at the length of filtered sound: 960000 bytes in stereo put it at
        // 5000 ms. From there on, the track holds clean sound.
        if (state->failure)
            done.failure = ChainReport::Failure{track_ms(main_bytes, channels), std::move(state->failure->reason),
                                                std::move(state->failure->filter_id)};
        state->failure.reset();
    }
    done.chain_json = chain_json;
    logs::info("живые фильтры: обработано " + std::to_string(track_ms(main_bytes, channels)) + " мс из " +
               std::to_string(track_ms(clean_bytes, channels)) + " мс");
    if (report) {
        // Filled in last, after the track has been aligned, so a reader that finds the report here
        // also finds the alignment already attempted.
        std::lock_guard lock(report->lock);
        report->report = std::move(done);
    }
}

}  // namespace live_filters
