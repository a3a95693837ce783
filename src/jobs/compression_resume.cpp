#include "jobs/compression_resume.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jobs/enqueue.h"
#include "compress/resume.h"
#include "compress/work_owner.h"
#include "events/events.h"
#include "ffmpeg/probe.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace jobs {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

json size_or_null(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? json(nullptr) : json(size);
}

void emit_quietly(const char* name, const json& payload) {
    try {
        events::emit(name, payload);
    } catch (...) {
        // A page that misses this learns it from the history list.
    }
}

// The previous result is still there: "compressed" names an existing
// regular file (a link does not count).
bool already_compressed(const std::optional<json>& entry) {
    if (!entry || !entry->is_object()) return false;
    const auto it = entry->find("compressed");
    if (it == entry->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(it->get<std::string>(), ec)) && !ec;
}

// Without its source the work file may be the only copy of the video: it
// goes to the Trash, where the user can still take it back, never away.
void set_aside_partial(const fs::path& work) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(work, ec))) return;
    if (const auto trashed = history::move_to_recycle_bin(work.string()); !trashed) {
        logs::warn("недожатый файл оставлен на месте: " + work.string() + " — " + trashed.error());
        return;
    }
    logs::info("недожатый файл перемещён в Корзину: " + work.string());
}

// A history entry keyed by the work file now names the finished file.
void repoint_history(const std::string& work_text, const std::string& target_text) {
    std::optional<json> changed;
    lib::Status saved;
    {
        std::lock_guard lock(history::lock());
        history::FolderEntries entries;
        auto found = entries.find(work_text);
        if (!found) return;
        found->entry["key"] = target_text;
        found->entry["file"] = target_text;
        if (const auto v = found->entry.find("video"); v != found->entry.end() && *v == work_text)
            found->entry["video"] = target_text;
        saved = entries.save_entry(found->file, found->entry);
        changed = std::move(found->entry);
    }
    if (!saved) {
        logs::warn("запись истории не переведена на " + target_text + ": " + saved.error());
        return;
    }
    logs::info("запись истории переведена на файл: " + target_text);
    emit_quietly("history:removed", {{"key", work_text}});
    emit_quietly("history:added", *changed);
}

// Done with a journal entry: the compression needs nothing more at a later
// start. Entries found without the journal have none.
void settle(const compress::Entry& entry, bool orphan) {
    if (!orphan) compress::journal_remove(entry.src);
}

// A work file that cannot take its finished name keeps its entry, to be
// tried again at the next start.
void finish(const compress::Entry& entry, bool orphan, bool had_entry) {
    const auto name = compress::finished_name(entry.part);
    if (!name) return settle(entry, orphan);
    const auto moved = fsutil::move_to_free_name(entry.part, entry.part.parent_path(), name->string());
    if (!moved) {
        logs::warn("готовое сжатие не переименовано: " + entry.part.string() + " — " + moved.error().message());
        return;
    }
    const fs::path& target = *moved;
    const std::string target_text = target.string();
    logs::info("сжатие из прошлого запуска забрано: " + target_text);
    settle(entry, orphan);
    repoint_history(entry.part.string(), target_text);
    if (!had_entry) return;
    const json fields = {{"compressed", target_text},
                         {"compressed_bytes", size_or_null(target)},
                         {"compressed_source_bytes", size_or_null(entry.src)}};
    const auto recorded = history::record_compression(entry.src.string(), fields);
    if (!recorded)
        logs::warn("сжатие не вписано в историю: " + recorded.error());
    else if (*recorded)
        emit_quietly("history:added", **recorded);
}

// The work file is let go before the job is queued: the compression that
// starts again takes it for itself. Only a compression whose lock says the
// exit stopped it was cut "on the way out"; a kill, a crash or a power loss
// leaves no such note.
void restart(lib::App& app, const compress::Entry& entry, compress::WorkClaim& claim) {
    compress::remove_partial(entry.part);
    claim.lock.reset();
    logs::info(std::string(claim.cut_by_exit ? "сжатие оборвалось на выходе" : "сжатие прервалось") +
               " — начинаю заново: " + entry.src.string());
    compress::journal_add(compress::journal_path(), entry);
    enqueue_job(app, entry.src, "compress_" + std::to_string(entry.height), "resume");
}

// A work file another process writes, or a dead one of another data folder
// (the one this folder was copied from) that still keeps its journal: not
// this start's to delete, finish or start again.
bool owned_by_another(const compress::Entry& entry, const compress::WorkClaim& claim) {
    if (claim.kind == compress::WorkClaim::Kind::Own) return false;
    logs::info(std::string(claim.kind == compress::WorkClaim::Kind::Live ? "сжатие идёт в другом процессе"
                                                                         : "сжатие из другой папки данных") +
               " — его файлы не трогаю: " + entry.part.string());
    return true;
}

}  // namespace

void compression_resume(lib::App& app, const compress::Entry& entry, bool orphan) {
    auto claim = compress::claim_work(entry.part, paths::data_dir());
    if (owned_by_another(entry, claim)) return settle(entry, orphan);
    const auto record = history::find_file_entry(entry.src.string());
    const bool done = already_compressed(record);
    if (orphan && (!record || done)) return;
    if (!is_regular(entry.src)) {
        logs::info("сжатие не продолжено: исходника нет — " + entry.src.string());
        set_aside_partial(entry.part);
        return settle(entry, orphan);
    }
    if (done) {
        compress::remove_partial(entry.part);
        return settle(entry, orphan);
    }
    if (!is_regular(entry.part)) return restart(app, entry, claim);
    const auto work_sec = ffmpeg::probe_duration(entry.part);
    const auto source_sec = ffmpeg::probe_duration(entry.src);
    // An unreadable source keeps its entry: judged again at the next start.
    if (!source_sec) return;
    if (work_sec && compress::is_complete(*work_sec, *source_sec)) return finish(entry, orphan, record.has_value());
    restart(app, entry, claim);
}

namespace {

// A journal entry a compression of this start wrote (a file handed over at
// the start is queued before the pick-up reads the journal), or one settled
// since that read, was left behind by no one. A compression registers
// before it adds its entry and removes the entry before it ends.
bool left_behind(const compress::Entry& entry) {
    std::lock_guard lock(compress::journal_lock());
    if (compress::runs_here(entry.src)) return false;
    const auto journal = compress::journal_read(compress::journal_path());
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

}  // namespace

void resume_compressions(std::vector<compress::Entry> journal, std::vector<compress::Entry> found) {
    auto& app = lib::app();
    for (const auto& entry : journal)
        if (left_behind(entry)) compression_resume(app, entry, false);
    for (const auto& entry : found) compression_resume(app, entry, true);
}

}  // namespace jobs
