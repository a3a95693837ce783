#pragma once
// A track's filter chain run live while it is recorded: stage processes
// (ffmpeg graphs, the plug-in host in its stream mode) joined by pipes, fed
// from the capture thread through a bounded queue, with an unfiltered clean
// copy beside the main track. When the chain fails the main track stops and
// the finish completes it from the clean copy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/clock.h"
#include "lib/result.h"
#include "live_filters/block_queue.h"
#include "live_filters/chain.h"
#include "platform/process.h"

namespace live_filters {

// Appends samples to a track; releasing it finishes the file.
using SampleSink = std::function<void(std::span<const float>)>;

struct ChainProcess {
    std::uint32_t pid = 0;
    std::optional<platform::ExitStatus> ended;  // once reaped
    std::string id;
    std::string label;
};

struct ChainFailure {
    std::string reason;
    std::string filter_id;
};

struct ChainReport {
    struct Failure {
        std::uint64_t at_ms = 0;
        std::string reason;
        std::string filter_id;
    };
    std::optional<Failure> failure;
    nlohmann::json chain_json;
};

// Shared by the chain and its recording: the recording gives the stop
// instant here, and the chain leaves its final report.
struct ReportSlot {
    std::mutex lock;
    std::optional<ChainReport> report;
    // Blocks that reach the chain after it are neither filtered nor kept.
    std::atomic<std::chrono::steady_clock::rep> stop_at{
            std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

    void cut_at(std::chrono::steady_clock::time_point at) { stop_at.store(at.time_since_epoch().count()); }
    bool past_stop(std::chrono::steady_clock::time_point at) const {
        return at.time_since_epoch().count() > stop_at.load();
    }
};

// What the chain's threads share with its owner. Lock order: failure, then processes.
struct ChainState {
    std::mutex failure_lock;
    std::optional<ChainFailure> failure;
    std::mutex processes_lock;
    std::vector<ChainProcess> processes;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> produced{0};
    std::atomic<bool> input_done{false};
    std::atomic<bool> output_done{false};
};

// Records the chain's first failure (blaming the most downstream stage that
// ended abnormally, if any), logs it and ends every stage. Later calls do nothing.
void chain_exit_status(ChainState& state, const std::string& message, const std::string& filter_id);

class LiveChain {
public:
    LiveChain() = default;
    LiveChain(const LiveChain&) = delete;
    LiveChain& operator=(const LiveChain&) = delete;
    // The finish: stops the flow, waits for the tail (at most 20 s, then the
    // stages are ended), aligns the main track to the clean copy and stores the report.
    ~LiveChain();

    std::shared_ptr<BlockQueue> sender;
    std::filesystem::path track_path;
    std::filesystem::path clean_path;
    std::string first_id;
    std::chrono::steady_clock::time_point started_at;
    nlohmann::json chain_json;
    std::shared_ptr<ChainState> state;
    std::shared_ptr<ReportSlot> report;
    SampleSink clean_sink;
    std::thread writer;
    std::thread reader;
    std::uint64_t fed = 0;
    std::uint16_t channels = 1;
    lib::Clock* clock = nullptr;
};

struct ChainSetup {
    std::vector<AudioFilter> filters;
    nlohmann::json chain_json;
    SampleSink track_sink;
    SampleSink clean_sink;
    std::filesystem::path track_path;
    std::shared_ptr<ReportSlot> report;
    std::uint16_t channels = 1;
    lib::Clock* clock = &lib::steady_clock();
};

// Starts the stages and the two threads. Error: one text for the caller's log.
lib::Result<std::unique_ptr<LiveChain>> run_mic_chain(ChainSetup setup);

// Writes the block to the clean copy and queues it for the chain, never waiting.
void feed_chain(LiveChain& chain, std::span<const float> block);

// The sink of the microphone chain capture: feeds every block to the chain;
// its release (on the capture thread, when the loop ends) runs the finish.
std::function<void(std::span<const float>)> mic_chain_sink(std::unique_ptr<LiveChain> chain);

// "<track>" with its last extension replaced by "clean.pcm".
std::filesystem::path clean_track_path(const std::filesystem::path& track);

// How long a chain may go without output from its start before it is given up:
// 20 s unless a test set another limit; zero restores it.
std::chrono::milliseconds chain_start_limit();
void set_chain_start_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace live_filters
