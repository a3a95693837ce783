/*
 * Runs queue jobs against stubbed steps and lets a test wait for what they leave behind. SetUp
 * resets the process states, installs a fake app and puts stub_steps in force; those steps write
 * real files, send stage events and note their calls in a shared Stubs. A test steers the run
 * through that same Stubs, by holding the component check or swapping recognise, and reads the
 * outcome from events, counters or history. TearDown then brings the worker back to an empty
 * queue.
 */
#pragma once
// The job queue's tests: a private data folder, the process states as at
// start, recorded events, and stand-ins for the neighbouring subsystems
// (recognition, Markdown, history writer) that write real files, so a job runs
// from the queue to job:done on the real worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "history/entries.h"
#include "history/history.h"
#include "jobs/app_state.h"
#include "jobs/job_steps.h"
#include "lib/app.h"
#include "lib/state_store.h"
#include "models/catalog.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/fake_engines.h"
#include "support/temp_env.h"

namespace jobtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::fake_engines;

// The history entry of a recording still in progress, if any.
inline std::optional<nlohmann::json> in_progress_entry() {
    for (const auto& e : history::list_entries())
        if (e.value("in_progress", false) == true) return e;
    return std::nullopt;
}

inline void emit_stage(const std::string& key, const char* stage, double pct) {
    events::emit("job:stage", {{"key", key}, {"stage", stage}, {"pct", pct}});
}

// Two speakers, the microphone owner first.
inline jobs::Transcript two_speaker_transcript() {
    // The word times tile the utterances, 0 to 0.75 and 0.75 to 1.5 making up the first. They are
    // multiples of a quarter, exact in float, so widening to double for JSON leaves them
    // unchanged.
    jobs::Transcript t;
    t.me = 0;
    t.duration_sec = 3.5f;
    t.utterances = {{0.0f, 1.5f, std::size_t{0}, "Привет всем"}, {1.75f, 3.25f, std::size_t{1}, "Добрый день"}};
    t.words = {{"Привет", 0.0f, 0.75f}, {"всем", 0.75f, 1.5f}, {"Добрый", 1.75f, 2.5f}, {"день", 2.5f, 3.25f}};
    t.centroids = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    return t;
}

inline std::string markdown_of(const jobs::Lines& lines, const jobs::Names& names) {
    std::string md;
    for (const auto& u : lines) md += (u.speaker ? names.at(*u.speaker) + ": " : std::string()) + u.text + "\n";
    return md;
}

// Stand-ins with shared state, so a job still finishing after its test ended
// touches nothing of that test.
struct Stubs {
    // While this is true the worker stays inside components_ready, which keeps a job active for as
    // long as a test needs; until it is cleared that thread keeps polling.
    std::atomic<bool> hold_components{false};
    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> cues{0};
    // Guards the vectors below, which the worker thread appends to while a test may read them. The
    // counters above are atomic and need no lock.
    std::mutex lock;
    std::vector<std::string> upserts;
    std::vector<fs::path> trashed;
    // The model each engine load was set for, and each recognition was asked for.
    std::vector<std::string> engine_models;
    std::vector<std::optional<std::string>> recognition_models;
    // Replaced by tests that need another recognition.
    std::function<pipeline::Result<jobs::Transcript>(const fs::path&, bool, const jobs::Flag&, const std::string&)>
            recognise = [](const fs::path& path, bool, const jobs::Flag& cancel,
                           const std::string& key) -> pipeline::Result<jobs::Transcript> {
        // The stage goes out before the file is looked at, so a missing file still yields one
        // audio event ahead of the failure.
        emit_stage(key, "audio", 0.0);
        if (!fs::exists(path)) return lib::fail("файл не найден: " + path.string());
        emit_stage(key, "asr", 0.0);
        // This is the one point where a cancel is noticed: set before it, recognition ends as
        // cancelled after the asr stage; set later, the transcript is still returned.
        if (cancel->load()) return lib::fail(pipeline::cancelled());
        emit_stage(key, "speakers", 0.0);
        emit_stage(key, "done", 1.0);
        return two_speaker_transcript();
    };
};

inline jobs::JobSteps stub_steps(const std::shared_ptr<Stubs>& s) {
    jobs::JobSteps steps = jobs::default_job_steps();
    steps.components_ready = [s](models::ComponentSet) {
        while (s->hold_components.load()) std::this_thread::sleep_for(2ms);
        return true;
    };
    steps.ensure_components = [](models::ComponentSet) -> lib::Status { return lib::fail("нет сети"); };
    steps.load_engines = [s](const config::Config& settings) -> pipeline::Result<std::shared_ptr<jobs::LoadedEngines>> {
        ++s->loads;
        {
            std::lock_guard lock(s->lock);
            s->engine_models.push_back(models::asr_model_in(settings));
        }
        return fake_engines(std::make_shared<int>(0));
    };
    steps.unload_engines = [s](std::shared_ptr<jobs::LoadedEngines>) { ++s->unloads; };
    steps.transcribe = [s](jobs::LoadedEngines&, const fs::path& path, bool diarize,
                           const std::optional<std::string>& model, const jobs::Flag& cancel, const std::string& key) {
        {
            std::lock_guard lock(s->lock);
            s->recognition_models.push_back(model);
        }
        // The lock is released before recognition runs, so a recognise that blocks or takes the
        // same lock cannot stall a test reading the vectors.
        return s->recognise(path, diarize, cancel, key);
    };
    steps.render_file_name = [](const fs::path& source, const std::string&) { return source.stem().string() + ".md"; };
    steps.write_markdown = [](const fs::path& folder, const std::string& name, const fs::path&,
                              const jobs::Lines& lines, const jobs::Names& names, double) -> lib::Result<fs::path> {
        auto w = fsutil::write_new(folder, name, markdown_of(lines, names));
        if (!w) return lib::fail(w.error().message());
        return *w;
    };
    // This captures a copy of steps as it stands here, so render_file_name and write_markdown must
    // be assigned first. A test that later replaces write_markdown on the returned object does not
    // change what save_app_md calls.
    steps.save_app_md = [steps](const fs::path& source, const jobs::Lines& lines, const jobs::Names& names,
                                double duration, const std::string& naming) -> lib::Result<fs::path> {
        const fs::path folder = paths::data_dir() / "Расшифровки";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
        return steps.write_markdown(folder, steps.render_file_name(source, naming), source, lines, names, duration);
    };
    steps.upsert_entry = [s](const nlohmann::json& record) -> lib::Result<nlohmann::json> {
        // Held from the lookup to the save, so no other holder of the lock can change the entry in
        // between. The lock of Stubs is taken inside it; code that needs both must keep that
        // order.
        std::lock_guard lock(history::lock());
        history::FolderEntries entries;
        // A new entry is named after its time and source: created_at 5 and file /m/a.mp4 give
        // 5-a.json. Without those fields it is 0-x.json.
        fs::path file = history::transcripts_dir() /
                        (std::to_string(record.value("created_at", 0ull)) + "-" +
                         fs::path(record.value("file", std::string("x"))).stem().string() + ".json");
        nlohmann::json stored = record;
        if (auto found = entries.find(record.value("key", std::string()))) {
            // A known key keeps its file, even if created_at differs, and the record is laid over
            // the stored entry field by field: fields it lacks survive, null values overwrite.
            file = found->file;
            stored = found->entry;
            for (const auto& [k, v] : record.items()) stored[k] = v;
        }
        {
            std::lock_guard l(s->lock);
            // Noted before the save, so an upsert whose write fails is counted as well.
            s->upserts.push_back(record.value("key", std::string()));
        }
        if (auto saved = entries.save_entry(file, stored); !saved) return lib::fail(saved.error());
        return stored;
    };
    steps.words_path = [](const std::string& key) {
        return paths::data_dir() / "words" / (std::to_string(std::hash<std::string>{}(key)) + ".json");
    };
    steps.move_to_recycle_bin = [s](const fs::path& path) -> lib::Status {
        std::lock_guard lock(s->lock);
        s->trashed.push_back(path);
        return {};
    };
    steps.play_done_cue = [s] { ++s->cues; };
    return steps;
}

// The transcription job of `file` waits in the queue or is held by the worker.
inline bool queued_for_transcription(const fs::path& file) {
    auto& st = lib::states().get<jobs::AppState>();
    {
        // The two locks are taken one after the other, not nested, so this adds no lock order. The
        // queue comes first, following the way a job moves.
        std::lock_guard lock(st.queue_lock);
        for (const auto& job : st.queue)
            if (job.path == file && job.action == "transcribe") return true;
    }
    std::lock_guard lock(st.current_job_lock);
    return st.current_job && st.current_job->key == file.string();
}

class JobQueueTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        lib::set_app(&testsupport::make_fake_app());
        stubs = std::make_shared<Stubs>();
        steps_.emplace(stub_steps(stubs));
    }

    void TearDown() override {
        // Must come first: a worker held in components_ready cannot return to the queue, and the
        // wait below would run to its 20 second limit.
        stubs->hold_components = false;
        auto& st = state();
        {
            std::lock_guard lock(st.queue_lock);
            // Emptied before the active job is cancelled, so the worker finds no further queued
            // job once it is told to stop.
            st.queue.clear();
        }
        {
            std::lock_guard lock(st.current_job_lock);
            if (st.current_job) st.current_job->cancel->store(true);
        }
        EXPECT_TRUE(wait_until([&] { return idle(); })) << "the worker did not come back to the queue";
        std::lock_guard lock(st.engines_lock);
        st.engines.reset();
    }

    static jobs::AppState& state() { return lib::states().get<jobs::AppState>(); }

    static bool idle() {
        auto& st = state();
        {
            std::lock_guard lock(st.queue_lock);
            if (!st.queue.empty()) return false;
        }
        std::lock_guard lock(st.current_job_lock);
        return !st.current_job.has_value();
    }

    // Replaces the stand-ins for the rest of the test.
    void use(jobs::JobSteps steps) {
        steps_.reset();
        steps_.emplace(std::move(steps));
    }

    static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // A steady clock is unaffected by changes of the system time. The condition is tested
        // before the clock, so it runs at least once even with a zero limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The first event of that name for the key, waiting for it.
    std::optional<nlohmann::json> wait_event(const std::string& name, const std::string& key,
                                             std::chrono::milliseconds limit = 20s) {
        std::optional<nlohmann::json> found;
        wait_until(
                [&] {
                    // The comma expression stores the payload and returns true. On timeout found
                    // stays empty, which is how a caller tells a missing event.
                    for (const auto& p : events.payloads(name))
                        if (p.value("key", std::string()) == key) return found = p, true;
                    return false;
                },
                limit);
        return found;
    }

    // The names of the events of one job, in order.
    std::vector<std::string> names_for(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& e : events.all()) {
            // value() throws on JSON that is not an object, so such payloads are skipped first.
            // Stage events get their stage appended, as in "job:stage asr".
            if (!e.payload.is_object() || e.payload.value("key", std::string()) != key) continue;
            std::string n = e.name;
            if (n == "job:stage") n += " " + e.payload.value("stage", std::string());
            out.push_back(n);
        }
        return out;
    }

    fs::path media(const std::string& name) {
        const fs::path p = env.root() / "media" / name;
        testsupport::write_text(p, "not inspected by the stand-ins");
        return p;
    }

    // Members are destroyed in reverse order, so the override in steps_ ends before the recorder
    // and the Stubs pointer go.
    testsupport::EventRecorder events;
    std::shared_ptr<Stubs> stubs;

private:
    std::optional<jobs::ScopedJobSteps> steps_;
};

}  // namespace jobtest
