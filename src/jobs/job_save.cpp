/*
 * Carries a transcription's result to disk and to the outside services. write_transcript_files
 * makes the program's own Markdown and, depending on output_dest, one extra copy; the
 * TranscriptFiles it returns tells run_sinks what to announce and save_history_record which paths
 * to store, so it has to run before both. File writing, exports and the history write go mostly
 * through the JobSteps passed in. Errors differ in weight: the own Markdown and the history record
 * return theirs to the caller, while the words file, the extra copy and the services at most log
 * and let the job go on.
 */
#include "jobs/job_save.h"

#include <chrono>
#include <system_error>

#include "jobs/job_records.h"
#include "jobs/job_result.h"
#include "calls/recent_recordings.h"
#include "events/events.h"
#include "history/entries.h"
#include "lib/text.h"
#include "logs/log.h"
#include "sinks/markdown_copies.h"
#include "sinks/webhook.h"
#include "transcript/markdown.h"
#include "storage/write_failure.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// Ten days: 10 * 86400 seconds.
constexpr std::int64_t kWordsKeepSeconds = 864000;

void job_log(const std::string& key, const std::string& message) {
    events::emit("job:log", {{"key", key}, {"message", message}});
}

// Only a JSON true switches something on; a missing key, the number 1 or the text "true" all count
// as off.
bool switched_on(const config::Config& settings, std::string_view key) {
    const auto* v = config::find(settings, key);
    return v && v->is_boolean() && v->get<bool>();
}

// A missing key, a value that is not a string and an empty string all give nothing, so callers
// need a single test.
std::optional<std::string> nonempty_text(const config::Config& settings, std::string_view key) {
    const auto* v = config::find(settings, key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

void prune_words(const fs::path& folder) {
    // `ec` belongs to the listing and ends the loop on an error; `tec` belongs to one file, so a
    // file that cannot be read or removed is passed over and the rest are still pruned.
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        // Only names with something before a last ".json" are candidates; "a.json" is, while
        // ".json" and "a.json.tmp" are left alone.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
        std::error_code tec;
        const auto written = fs::last_write_time(it->path(), tec);
        // A file dated now or in the future has no age to judge and stays.
        if (tec || now <= written) continue;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        // Whole seconds, strictly greater: a file aged 864000 s stays and one aged 864001 s goes.
        if (age > kWordsKeepSeconds) fs::remove(it->path(), tec);
    }
}

// The shared end of both copy destinations: the name is rendered from the source and the naming
// pattern, then the write_markdown step does the writing. The folder is not created here.
lib::Result<fs::path> write_free(const JobSteps& steps, const fs::path& folder, const fs::path& source,
                                 const Lines& lines, const Names& names, double duration_sec,
                                 const std::string& naming) {
    return steps.write_markdown(folder, steps.render_file_name(source, naming), source, lines, names, duration_sec);
}

}  // namespace

std::uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A clock set before 1970 would give a negative count, which would wrap to a huge unsigned
    // number.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::string output_dest(const config::Config& settings) {
    // A known "output.dest" wins over "output.kb_enabled": "near" stays "near" even with
    // kb_enabled at 1. With another text or no text at all, kb_enabled decides, where 0.5 and
    // above means "folder".
    if (const auto* v = config::find(settings, "output.dest"); v && v->is_string()) {
        const auto& dest = v->get_ref<const std::string&>();
        if (dest == "folder" || dest == "near" || dest == "app") return dest;
    }
    return config::get_f64(settings, "output.kb_enabled", 0) >= 0.5 ? "folder" : "app";
}

std::optional<fs::path> output_folder(const config::Config& settings) {
    const auto* v = config::find(settings, "output.kb_folder");
    if (!v || !v->is_string()) return std::nullopt;
    const auto& folder = v->get_ref<const std::string&>();
    // Trimming serves only the blank test; the returned path keeps the spaces it was written with.
    if (!text::is_valid_utf8(folder) || text::trim(folder).empty()) return std::nullopt;
    return fs::path(folder);
}

void save_words_file(const JobSteps& steps, const std::string& key, const std::vector<Word>& words,
                     float duration_sec) {
    const fs::path target = steps.words_path(key);
    std::error_code ec;
    // The comma expression creates the folder and then tests `ec`. No path for the key, or a
    // folder that cannot be made, ends the call without a message.
    if (target.empty() || (fs::create_directories(target.parent_path(), ec), ec)) return;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : words)
        list.push_back({{"text", w.text}, {"start", seconds_json(w.start)}, {"end", seconds_json(w.end)}});
    const nlohmann::json file = {
            {"key", key}, {"duration_sec", seconds_json(duration_sec)}, {"words", std::move(list)}};
    if (auto saved = history::save_entry(target, file); !saved) {
        logs::warn("слова не сохранены: " + saved.error());
        return;
    }
    // Reached only after a successful write, so a failed save removes no older words files.
    prune_words(target.parent_path());
}

lib::Result<fs::path> save_in_folder(const JobSteps& steps, const fs::path& folder, const fs::path& source,
                                     const Lines& lines, const Names& names, double duration_sec,
                                     const std::string& naming) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Tested before writing, so the error names the folder as the thing that failed.
    if (ec) return lib::fail(storage::write_failure("расшифровку", folder, ec));
    return write_free(steps, folder, source, lines, names, duration_sec, naming);
}

lib::Result<fs::path> save_near_source(const JobSteps& steps, const fs::path& source, const Lines& lines,
                                       const Names& names, double duration_sec, const std::string& naming) {
    // A bare file name has an empty parent path, which would not name a folder; "." does.
    const fs::path folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
    return write_free(steps, folder, source, lines, names, duration_sec, naming);
}

namespace {

// The program's own readable copy of the entry this job rewrites, when it
// still lies in the program's folder: a re-run writes its text there, so the
// entry keeps one copy instead of the old one beside a new "(2)".
std::optional<fs::path> own_copy_of(const std::string& key) {
    const auto entry = history::find_file_entry(key);
    // Each check that fails gives nothing, and write_transcript_files then saves a new file
    // instead of rewriting one.
    if (!entry || !entry->is_object()) return std::nullopt;
    const auto it = entry->find("app_md");
    if (it == entry->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    const fs::path copy = it->get<std::string>();
    std::error_code ec;
    // symlink_status does not follow links, so a link at this path is refused and the rewrite
    // cannot land on its target. A deleted copy is refused here too.
    if (fs::symlink_status(copy, ec).type() != fs::file_type::regular) return std::nullopt;
    // Both folders are made canonical, so different spellings or links to the same place compare
    // equal. The copy must lie directly in the folder; one in a subfolder is not taken. The first
    // `ec` is tested before the second call resets it.
    const fs::path folder = fs::canonical(sinks::transcripts_folder(), ec);
    if (ec || fs::canonical(copy.parent_path(), ec) != folder || ec) return std::nullopt;
    return copy;
}

}  // namespace

lib::Result<TranscriptFiles> write_transcript_files(const JobSteps& steps, const fs::path& source,
                                                    const std::string& key, const Transcript& result,
                                                    const Names& names, const config::Config& settings) {
    TranscriptFiles files;
    // Without lines no file is written, and this is a success with both paths empty.
    if (result.utterances.empty()) return files;
    std::string naming = "{date} · {name}";
    if (const auto* v = config::find(settings, "output.naming"); v && v->is_string()) naming = v->get<std::string>();
    const double duration = result.duration_sec;

    // A rewrite keeps the old file's path, so a changed naming pattern affects only newly saved
    // files.
    if (const auto own = own_copy_of(key)) {
        auto rewritten =
                sinks::write_markdown(*own, source.native(), result.utterances, names, static_cast<float>(duration));
        if (!rewritten) return lib::fail(storage::write_failure("расшифровку", own->parent_path(), rewritten.error()));
        files.app_md = *rewritten;
    } else {
        auto app_md = steps.save_app_md(source, result.utterances, names, duration, naming);
        if (!app_md) return lib::fail(app_md.error());
        files.app_md = *app_md;
    }

    const std::string dest = output_dest(settings);
    // Three states: empty when no copy is wanted, a path when it was written, an error when it
    // failed. The "folder" destination without a usable folder stays empty and gives no warning.
    std::optional<lib::Result<fs::path>> copy;
    if (dest == "near") {
        copy = save_near_source(steps, source, result.utterances, names, duration, naming);
    } else if (dest == "folder") {
        if (const auto folder = output_folder(settings)) {
            copy = save_in_folder(steps, *folder, source, result.utterances, names, duration, naming);
            // Set before the outcome is known; the failure branch below takes it back, so
            // run_sinks does not announce a copy that was not written.
            files.copy_in_user_folder = true;
        }
    }
    if (copy && *copy) {
        files.copy = **copy;
    } else if (copy) {
        files.copy_in_user_folder = false;
        const std::string message = "копия расшифровки не записалась: " + copy->error();
        logs::warn(message);
        job_log(key, message);
    }
    return files;
}

// "call.2024.mp3" gives "call.2024"; ".notes" has its only dot in front and stays whole. A name
// that is not valid UTF-8 gives "transcript", as the title goes into texts sent elsewhere.
std::string sink_title(const fs::path& source) {
    const std::string name = source.filename().string();
    if (!text::is_valid_utf8(name)) return "transcript";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Returns nothing because no service can fail the job: each outcome is only logged and the next
// service still runs. A service that is switched on but lacks its folder, parent page or address
// is skipped quietly.
void run_sinks(const JobSteps& steps, const fs::path& source, const std::string& key, const TranscriptFiles& files,
               const Transcript& result, const Names& names, const config::Config& settings) {
    if (files.copy && files.copy_in_user_folder) {
        job_log(key, "сохранено: " + files.copy->string());
        const auto folder = output_folder(settings);
        logs::info("транскрипт сохранён в " + (folder ? folder->string() : std::string()) + ": " +
                   files.copy->string());
    }
    if (result.utterances.empty()) return;
    const std::string title = sink_title(source);
    const auto& lines = result.utterances;
    const double duration = result.duration_sec;

    if (switched_on(settings, "integrations.obsidian.enabled")) {
        if (const auto folder = nonempty_text(settings, "integrations.obsidian.folder")) {
            auto written = steps.save_kb_copy(fs::path(*folder), title, lines, names, duration);
            job_log(key, written ? "Obsidian: " + written->string() : "Obsidian не удалось: " + written.error());
        }
    }
    if (switched_on(settings, "integrations.notion.enabled")) {
        // A token that cannot be read stays empty: the reason is logged here, and the test below
        // then skips the export.
        std::string token;
        if (auto read = steps.notion_token(settings))
            token = *read;
        else
            job_log(key, "Notion: не удалось прочитать ключ: " + read.error());
        const auto parent = nonempty_text(settings, "integrations.notion.parent_page");
        if (!token.empty() && parent) {
            auto page = steps.notion_export(token, *parent, title, lines, names, duration);
            job_log(key, page ? "Notion: " + *page : "Notion не удалось: " + page.error());
        }
    }
    if (switched_on(settings, "integrations.webhook.enabled")) {
        const auto url = sinks::webhook_address(settings);
        if (!url) {
            // An error means the address could not be obtained and is reported; an empty address
            // means there is nothing to send to.
            job_log(key, "Вебхук не удалось: " + url.error());
        } else if (!url->empty()) {
            auto status = steps.webhook_post(*url, title, source, lines, names, duration);
            job_log(key, status ? "Вебхук: " + std::to_string(*status) : "Вебхук не удалось: " + status.error());
        }
    }
}

lib::Result<nlohmann::json> save_history_record(const JobSteps& steps, const fs::path& source, const std::string& key,
                                                const Transcript& result, const Names& names,
                                                const TranscriptFiles& files, std::optional<std::uint64_t> batch,
                                                double elapsed_sec, const config::Config& settings) {
    // The record starts as done_payload and gains its fields here. It must be complete, label
    // included, before upsert_entry, since later additions would not reach the stored entry.
    nlohmann::json record = done_payload(result);
    record["key"] = key;
    record["file"] = job_key(source);
    nlohmann::json app_md = nullptr;
    if (files.app_md) app_md = files.app_md->string();
    record["app_md"] = app_md;
    // Points to the extra copy when there is one, else to the program's own file, and is null when
    // neither was written.
    record["saved_md"] = files.copy ? nlohmann::json(files.copy->string()) : app_md;
    record["names"] = names;
    const auto* model = config::find(settings, "model.asr_model");
    // The setting's JSON value goes in as it is, whatever its type; the default is used only when
    // the key is absent.
    record["model"] = model ? *model : nlohmann::json("dovrast/parakeet-tdt-0.6b-v3-onnx");
    const auto* lang = config::find(settings, "language");
    record["lang"] = lang ? *lang : nlohmann::json("auto");
    record["elapsed_sec"] = seconds_json(elapsed_sec);
    record["created_at"] = unix_now();
    if (batch) record["batch"] = *batch;
    calls::label_call_entry(record, source);
    auto written = steps.upsert_entry(record);
    if (!written) return lib::fail(written.error());
    // From here on the record is what the step returned, so job:saved and the caller see that
    // created_at rather than the one set above.
    record = std::move(*written);
    // Emitted only after the write succeeded, so a page that reacts to it can expect the entry to
    // exist.
    events::emit("job:saved", {{"key", key}, {"created_at", record["created_at"]}});
    return record;
}

}  // namespace jobs
