#include "commands/job_steps.h"

#include <mutex>

#include "commands/components_ready.h"
#include "commands/dispatcher.h"

namespace commands {
namespace {

std::mutex& steps_lock() {
    static std::mutex m;
    return m;
}

JobSteps& current() {
    static JobSteps steps = default_job_steps();
    return steps;
}

// Operations whose subsystem is not part of this build answer like a command
// that is not built yet.
template <class T>
lib::Result<T> missing(const char* what) {
    return lib::fail(not_available_text(what));
}

}  // namespace

JobSteps job_steps() {
    std::lock_guard lock(steps_lock());
    return current();
}

void set_job_steps(JobSteps steps) {
    std::lock_guard lock(steps_lock());
    current() = std::move(steps);
}

ScopedJobSteps::ScopedJobSteps(JobSteps steps) : saved_(job_steps()) { set_job_steps(std::move(steps)); }

ScopedJobSteps::~ScopedJobSteps() { set_job_steps(std::move(saved_)); }

JobSteps default_job_steps() {
    JobSteps s;
    s.components_ready = [](models::ComponentSet set) { return components_ready(set); };
    s.ensure_components = [](models::ComponentSet set) { return models::ensure_components(set); };

    s.load_engines = [](const config::Config&) -> pipeline::Result<std::shared_ptr<LoadedEngines>> {
        return lib::fail(not_available_text("transcribe"));
    };
    s.unload_engines = [](std::shared_ptr<LoadedEngines>) {};
    s.transcribe = [](LoadedEngines&, const std::filesystem::path&, bool, const Flag&,
                      const std::string&) -> pipeline::Result<Transcript> {
        return lib::fail(not_available_text("transcribe"));
    };

    s.compress_video = [](const config::Config&, const std::filesystem::path&, const std::string&, bool,
                          std::uint32_t, const Flag&) -> pipeline::Result<std::optional<CompressedCopy>> {
        return std::optional<CompressedCopy>{};
    };
    s.compress_result_fields = [](nlohmann::json&, const std::filesystem::path&, const std::string&, double,
                                  double) {};
    s.record_compression = [](const std::string&,
                              const nlohmann::json&) -> lib::Result<std::optional<nlohmann::json>> {
        return std::optional<nlohmann::json>{};
    };
    s.journal_remove = [](const std::filesystem::path&) {};
    s.probe_duration = [](const std::filesystem::path&) -> std::optional<double> { return std::nullopt; };

    s.upsert_entry = [](const nlohmann::json&) -> lib::Status { return lib::fail(not_available_text("history")); };
    s.words_path = [](const std::string&) { return std::filesystem::path(); };
    s.move_to_recycle_bin = [](const std::filesystem::path&) -> lib::Status {
        return lib::fail(not_available_text("trash"));
    };
    s.save_voice_prints = [](const std::string&, const std::vector<Embedding>&) {};

    s.render_file_name = [](const std::filesystem::path& source, const std::string&) {
        return source.stem().string() + ".md";
    };
    s.write_markdown = [](const std::filesystem::path&, const std::filesystem::path&, const Lines&, const Names&,
                          double) { return missing<std::filesystem::path>("markdown"); };
    s.save_app_md = [](const std::filesystem::path&, const Lines&, const Names&, double, const std::string&) {
        return missing<std::filesystem::path>("markdown");
    };
    s.save_kb_copy = [](const std::filesystem::path&, const std::string&, const Lines&, const Names&, double) {
        return missing<std::filesystem::path>("markdown");
    };

    s.notion_token = [](const config::Config&) { return missing<std::string>("notion"); };
    s.notion_export = [](const std::string&, const std::string&, const std::string&, const Lines&, const Names&,
                         double) { return missing<std::string>("notion"); };
    s.webhook_post = [](const std::string&, const std::string&, const std::filesystem::path&, const Lines&,
                        const Names&, double) { return missing<int>("webhook"); };

    s.play_done_cue = [] {};
    return s;
}

}  // namespace commands
