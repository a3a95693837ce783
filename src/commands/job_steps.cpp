/*
 * Keeps the set of functions that a file job is built from, so that single steps can be exchanged
 * without touching the job itself. One shared set lives behind a lock; readers get a copy and
 * writers replace it whole. ScopedJobSteps swaps a set in for its lifetime and then restores the
 * previous one. The defaults connect history, Markdown files and the Notion token to their
 * modules, while other steps do nothing or report themselves unavailable.
 */
#include "commands/job_steps.h"

#include <cctype>
#include <mutex>
#include <string_view>

#include "commands/components_ready.h"
#include "commands/dispatcher.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "sinks/notion.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "transcript/markdown.h"

namespace commands {
namespace fs = std::filesystem;

namespace {

// A static inside a function is built on first use, which C++ makes thread-safe, so start-up order
// across source files does not matter.
std::mutex& steps_lock() {
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared set, so callers must hold steps_lock() while they use it.
JobSteps& current() {
    static JobSteps steps = default_job_steps();
    return steps;
}

// A file name for an outside notes folder: characters that file managers
// refuse elsewhere, and control characters, become blanks; runs of white
// space shrink to one blank and the ends are trimmed.
std::string kb_file_stem(const std::string& title) {
    // For example, " Q1: plan? " becomes "Q1 plan": the colon and the blank after it merge into
    // one, and the ends disappear.
    std::string out;
    bool blank = false;
    for (const char c : title) {
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 letters are negative
        // there and would count as control characters, turning Cyrillic titles into blanks.
        // std::isspace likewise needs a non-negative value.
        const bool bad = std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ||
                         static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (bad || std::isspace(static_cast<unsigned char>(c))) {
            // The blank is only remembered, and not at all before the first kept character, which
            // trims the start.
            blank = !out.empty();
            continue;
        }
        // Written only when another character follows, so a blank at the end never gets out.
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out.empty() ? "transcript" : out;
}

}  // namespace

// The copy lets a caller run steps without holding the lock; a later replacement does not affect a
// copy already taken.
JobSteps job_steps() {
    std::lock_guard lock(steps_lock());
    return current();
}

void set_job_steps(JobSteps steps) {
    std::lock_guard lock(steps_lock());
    current() = std::move(steps);
}

// The old set is saved before the new one goes in. Each call takes and releases the lock by
// itself, as the mutex is not recursive. Nested scopes must end in reverse order, or an older set
// is restored over a newer one.
ScopedJobSteps::ScopedJobSteps(JobSteps steps) : saved_(job_steps()) { set_job_steps(std::move(steps)); }

ScopedJobSteps::~ScopedJobSteps() { set_job_steps(std::move(saved_)); }

// The first use of current() calls this while steps_lock() is held, so it must not call
// job_steps() or set_job_steps() itself: that would lock the same mutex twice. The lambdas are
// only stored here, not run.
JobSteps default_job_steps() {
    JobSteps s;
    s.components_ready = [](models::ComponentSet set) { return components_ready(set); };
    s.ensure_components = [](models::ComponentSet set) { return models::ensure_components(set); };

    // Answers with an error rather than an empty pointer, so that a caller can tell the missing
    // engine from a loaded one.
    s.load_engines = [](const config::Config&) -> pipeline::Result<std::shared_ptr<LoadedEngines>> {
        return lib::fail(not_available_text("transcribe"));
    };
    s.unload_engines = [](std::shared_ptr<LoadedEngines>) {};
    s.transcribe = [](LoadedEngines&, const std::filesystem::path&, bool, const Flag&,
                      const std::string&) -> pipeline::Result<Transcript> {
        return lib::fail(not_available_text("transcribe"));
    };

    // An empty optional inside a successful result means that no copy was made, which is not an
    // error.
    s.compress_video = [](const config::Config&, const std::filesystem::path&, const std::string&, bool,
                          std::uint32_t, const Flag&) -> pipeline::Result<std::optional<CompressedCopy>> {
        return std::optional<CompressedCopy>{};
    };
    s.compress_result_fields = [](nlohmann::json&, const std::filesystem::path&, const std::string&, double,
                                  double) {};
    s.journal_remove = [](const std::filesystem::path&) {};
    s.probe_duration = [](const std::filesystem::path&) -> std::optional<double> { return std::nullopt; };

    s.upsert_entry = [](const nlohmann::json& record) -> lib::Status {
        // Only success or the error text is passed on; the value that the history returns is
        // dropped.
        auto written = history::upsert_entry(record);
        if (!written) return lib::fail(written.error());
        return {};
    };
    s.words_path = [](const std::string& key) { return history::words_path(key); };
    s.move_to_recycle_bin = [](const fs::path& path) { return history::move_to_recycle_bin(path.native()); };
    s.record_compression = [](const std::string& key, const nlohmann::json& fields) {
        return history::record_compression(key, fields);
    };
    s.save_voice_prints = [](const std::string&, const std::vector<Embedding>&) {};

    s.render_file_name = [](const fs::path& source, const std::string& naming) {
        return sinks::render_file_name(source.native(), naming);
    };
    s.write_markdown = [](const fs::path& target, const fs::path& source, const Lines& lines, const Names& names,
                          double duration) -> lib::Result<fs::path> {
        auto written = sinks::write_markdown(target, source.native(), lines, names, static_cast<float>(duration));
        // The sink reports an error code, which is turned into text here because the step's result
        // carries a message.
        if (!written) return lib::fail(written.error().message());
        return *written;
    };
    s.save_app_md = [](const fs::path& source, const Lines& lines, const Names& names, double duration,
                       const std::string& naming) -> lib::Result<fs::path> {
        const fs::path folder = paths::data_dir() / "Расшифровки";
        std::error_code ec;
        // A folder that already exists is not an error, so this can run for each file.
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
        auto written = sinks::write_markdown(sinks::output_path(folder, source.native(), naming), source.native(),
                                             lines, names, static_cast<float>(duration));
        if (!written) return lib::fail(written.error().message());
        return *written;
    };
    s.save_kb_copy = [](const fs::path& folder, const std::string& title, const Lines& lines, const Names& names,
                        double duration) -> lib::Result<fs::path> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return lib::fail(ec.message());
        // Only the file name uses the cleaned title; the document below is rendered with the title
        // as given.
        const fs::path target = fsutil::free_name(folder, kb_file_stem(title) + ".md");
        const std::string text = transcript::render_markdown(lines, names, title, static_cast<float>(duration));
        if (auto written = fsutil::write_atomic(target, text); !written) return lib::fail(written.error().message());
        return target;
    };

    // Takes the settings as an argument, so the caller decides which loaded state the token is
    // looked up in.
    s.notion_token = [](const config::Config& settings) { return sinks::notion_token(settings); };
    // The page and the webhook exporters are declared by the sinks but not
    // built yet: until they are, those two sinks report themselves unavailable.
    s.notion_export = [](const std::string&, const std::string&, const std::string&, const Lines&, const Names&,
                         double) -> lib::Result<std::string> { return lib::fail(not_available_text("notion")); };
    s.webhook_post = [](const std::string&, const std::string&, const fs::path&, const Lines&, const Names&,
                        double) -> lib::Result<int> { return lib::fail(not_available_text("webhook")); };

    // Does nothing, yet leaves the step callable like the others.
    s.play_done_cue = [] {};
    return s;
}

}  // namespace commands
