/*
 * Opens and saves the project JSON kept beside a recording and gathers what the editor page needs
 * around it. Every public function resolves the key to a recording before it reads anything else
 * and stops if that fails. Opening and saving share read_stored(), which sorts the file into four
 * states, so both agree on what is missing, usable, too new or broken. Nothing is remembered
 * between calls: saving reads the disk again before it writes.
 */
#include "video_edit/project.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "storage/write_failure.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "live_filters/chain.h"
#include "logs/log.h"
#include "record_files/lookup.h"
#include "record_files/record_files.h"
#include "host/host.h"
#include "storage/fsutil.h"
#include "video_edit/defaults.h"
#include "video_edit/work_files.h"

namespace video_edit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMaxCursorBytes = 167772160;

// Size and time are filled in together only after both were read, so any failure leaves `exists`
// false with zeros. Times before 1970 are clamped to 0.
json source_facts(const fs::path& video) {
    json facts = {{"path", video.string()}, {"exists", false}, {"size", 0}, {"mtime", 0}};
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(video, ec))) return facts;
    const auto size = fs::file_size(video, ec);
    if (ec) return facts;
    const auto written = fs::last_write_time(video, ec);
    if (ec) return facts;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(written).time_since_epoch())
                            .count();
    facts["exists"] = true;
    facts["size"] = size;
    facts["mtime"] = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    return facts;
}

// A whole non-negative number: 2.0 and "2" are not versions.
bool is_version(const json& v) {
    // JSON parsed from text holds 2 as unsigned, while a value built in code from an int is
    // signed; the second test admits that one too.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// What the stored project file holds.
enum class Stored { Missing, Usable, Newer, Broken };

struct StoredProject {
    Stored state = Stored::Missing;
    json project;
};

// A project is at most kMaxProjectBytes compact; written indented it takes
// a few times that.
constexpr std::uint64_t kMaxProjectFileBytes = 16 * kMaxProjectBytes;

// Fails only for read errors that say nothing about the content; a missing, refused or unparsable
// file is a successful read with its own state. Versions 1 and 2 are Usable, 0 is Broken, 3 and up
// are Newer and come back without their content.
lib::Result<StoredProject> read_stored(const fs::path& file) {
    const auto bytes = fsutil::read_work_file(file, kMaxProjectFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return StoredProject{};
        // A FIFO, a device, a link or megabytes in its place are no project of ours.
        if (fsutil::is_refused_work_file(bytes.error())) return StoredProject{Stored::Broken, {}};
        return lib::fail("Правка не читается: " + storage::read_reason(bytes.error()));
    }
    auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return StoredProject{Stored::Broken, {}};
    const auto v = parsed->find("v");
    if (v == parsed->end() || !is_version(*v)) return StoredProject{Stored::Broken, {}};
    const auto version = v->get<std::uint64_t>();
    if (version >= 3) return StoredProject{Stored::Newer, {}};
    if (version == 0) return StoredProject{Stored::Broken, {}};
    return StoredProject{Stored::Usable, std::move(parsed).value()};
}

// Moves an unreadable project to the first free ".json.bad", ".json.bad.2"…
// name: an older set-aside file is never replaced.
lib::Status set_aside(const fs::path& file) {
    // link() fails with EEXIST on a taken name, so testing and claiming are one step, where a
    // rename would replace the older copy. The names run from talk.video-edit.json.bad through
    // .bad.2 to .bad.999; a higher limit would outgrow the ending work_stem() leaves room for.
    for (int n = 1; n < 1000; ++n) {
        const fs::path aside =
                file.parent_path() / (file.filename().string() + (n == 1 ? ".bad" : ".bad." + std::to_string(n)));
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return {};
        }
        if (errno != EEXIST) return lib::fail(storage::write_reason(std::error_code(errno, std::generic_category())));
    }
    return lib::fail("все имена для отложенных копий заняты");
}

// Gives a recording its own copies of what the defaults refer to: plug-in states and the
// background picture. Nothing already there is replaced, and a copy that fails does not stop the
// opening.
void seed_from_defaults(const fs::path& base, const json& defaults) {
    std::error_code ec;
    fs::create_directories(base.parent_path(), ec);
    for (const auto& id : vst_filter_ids(defaults)) {
        const fs::path own = live_filters::vst_state_path(base, id);
        if (!fs::exists(fs::symlink_status(own, ec)))
            copy_into_place(live_filters::vst_state_path(video_defaults::sample_wav_path(), id), own);
    }
    const auto kind = defaults.find("background");
    const bool image = kind != defaults.end() && kind->is_object() && kind->value("kind", json()) == "image";
    if (!image || bg_file_name(base)) return;
    for (const auto ext : kPictureExts) {
        const fs::path picture = video_defaults::defaults_dir() / ("bg." + std::string(ext));
        if (!fs::is_regular_file(fs::status(picture, ec))) continue;
        copy_into_place(picture, bg_name(base, ext));
        return;
    }
}

}  // namespace

lib::Result<json> open_project(std::string_view key) {
    record_files::clear_record_cache();
    const auto rec = record_files::resolve_recording(key);
    if (!rec) return lib::fail(rec.error());
    json reply = {{"source", source_facts(rec->video)}, {"imported", rec->imported}};

    const fs::path file = project_path(rec->base);
    const auto stored = read_stored(file);
    if (!stored) return lib::fail(stored.error());
    json project = nullptr;
    switch (stored->state) {
        case Stored::Usable:
            project = stored->project;
            break;
        case Stored::Newer:
            logs::warn("правка ролика: проект новой версии — открываю с нуля");
            // Not being null, this marker keeps the defaults from loading. It has no "v", so
            // save_project() rejects it if it comes back unchanged.
            project = {{"newer", true}};
            break;
        case Stored::Broken:
            // The result is ignored because save_project() reads the file again and refuses to
            // write if it cannot be set aside then.
            logs::warn("правка ролика: файл проекта не читается — отложен в .bad");
            (void)set_aside(file);
            break;
        case Stored::Missing:
            break;
    }
    json defaults = nullptr;
    // Missing and Broken both leave `project` null and so load the defaults; Usable and Newer
    // leave `defaults` null.
    if (project.is_null()) {
        defaults = video_defaults::load_defaults();
        // Must come before the picture lookup below, which then finds the seeded copy.
        seed_from_defaults(rec->base, defaults);
    }
    reply["project"] = project;
    reply["defaults"] = defaults;

    std::error_code ec;
    // A missing trail sets `ec`, which reads as 0 bytes and no cursor; an imported video skips the
    // lookup and ends up the same.
    const auto cursor_bytes = rec->imported ? 0 : fs::file_size(cursor_log_path(rec->base), ec);
    reply["cursor_bytes"] = ec ? 0 : cursor_bytes;
    reply["cursor"] = !ec && cursor_bytes > 0;

    reply["bg"] = nullptr;
    if (const auto bg = bg_file_name(rec->base)) {
        if (auto allowed = host::allow_asset(bg->first); !allowed) return lib::fail(allowed.error());
        reply["bg"] = bg->first.string();
    }
    json music = json::array();
    for (const auto& copy : music_copies(rec->base)) {
        if (auto allowed = host::allow_asset(copy); !allowed) return lib::fail(allowed.error());
        music.push_back(copy.string());
    }
    reply["music"] = std::move(music);

    reply["mic_live"] = nullptr;
    reply["mic_clean"] = false;
    if (!rec->imported) {
        if (const auto entry = record_files::find_record_cached(key); entry && entry->contains("mic_live"))
            reply["mic_live"] = entry->at("mic_live");
        reply["mic_clean"] = fs::is_regular_file(fs::status(record_files::clean_mic_path(rec->video), ec));
    }
    return reply;
}

lib::Status save_project(std::string_view key, const json& project) {
    const auto rec = record_files::resolve_recording(key);
    if (!rec) return lib::fail(rec.error());
    if (!project.is_object()) return lib::fail("Правка не сохранилась: неверный формат.");
    // Only version 2 is written, although read_stored() also opens version 1, so a project must be
    // raised to 2 before it is saved.
    const auto v = project.find("v");
    if (v == project.end() || !is_version(*v) || v->get<std::uint64_t>() != 2)
        return lib::fail("Правка не сохранилась: неизвестная версия.");
    std::string compact;
    // dump() throws on a string that is not valid UTF-8. Passing here means the indented dump
    // further down meets no such string.
    try {
        compact = project.dump();
    } catch (const json::exception&) {
        return lib::fail("Правка не сохранилась: слишком большая.");
    }
    // The limit applies to the compact form, not to the indented text written: 1048576 bytes here
    // against 16777216 for the file in read_stored().
    if (compact.size() > kMaxProjectBytes) return lib::fail("Правка не сохранилась: слишком большая.");
    // An edit made on another recording's numbers would cut and size this one by them.
    if (const auto source = project.find("source"); source != project.end() && source->is_object())
        if (const auto path = source->find("path"); path != source->end() && *path != rec->video.string())
            return lib::fail("Правка не сохранилась: она от другого ролика.");
    if (auto made = record_files::edit_dir_error(*rec); !made) return made;

    const fs::path file = project_path(rec->base);
    // The file may have changed since it was opened. The refusal for a newer version comes before
    // the setting aside, so a newer project is neither moved nor overwritten.
    const auto stored = read_stored(file);
    if (stored && stored->state == Stored::Newer)
        return lib::fail("Правку сохранила более новая версия Вельморы — обновите программу.");
    // A file that could not be read or parsed is kept aside, not overwritten.
    if (!stored || stored->state == Stored::Broken)
        if (auto aside = set_aside(file); !aside) return lib::fail("Правка не сохранилась: " + aside.error());
    if (auto written = fsutil::write_atomic(file, project.dump(2)); !written)
        return lib::fail("Правка не сохранилась: " + storage::write_reason(written.error()));
    return {};
}

// An empty string stands for an imported video, a missing trail and a refused one, which is also
// set aside. Text that is not UTF-8 is an error instead, and its file stays where it is.
lib::Result<std::string> read_cursor(std::string_view key) {
    const auto rec = record_files::resolve_recording(key);
    if (!rec) return lib::fail(rec.error());
    if (rec->imported) return std::string();
    const fs::path trail = cursor_log_path(rec->base);
    auto bytes = fsutil::read_work_file(trail, kMaxCursorBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
        if (fsutil::is_refused_work_file(bytes.error())) {
            // The recording plays on without its cursor's effects.
            fsutil::set_aside(trail, "правка ролика: след мыши", bytes.error());
            return std::string();
        }
        return lib::fail("След мыши не читается: " + storage::read_reason(bytes.error()));
    }
    if (!text::is_valid_utf8(*bytes)) return lib::fail("След мыши не читается: в файле не текст");
    return std::move(bytes).value();
}

lib::Result<json> camera_info(std::string_view key) {
    const auto rec = record_files::resolve_recording(key);
    if (!rec) return lib::fail(rec.error());
    if (rec->imported) return json(nullptr);
    record_files::migrate_track_files(rec->video);
    const auto [camera, side] = record_files::camera_paths(rec->video);
    const auto info = record_files::read_camera_info(side);
    std::error_code ec;
    // Both halves are required: side data without its video, or a video without readable side
    // data, gives null rather than an error.
    if (!info || !fs::is_regular_file(fs::status(camera, ec))) return json(nullptr);
    if (auto allowed = host::allow_asset(camera); !allowed) return lib::fail(allowed.error());
    return json{{"path", camera.string()}, {"w", info->w}, {"h", info->h}, {"offset_ms", info->offset_ms}};
}

}  // namespace video_edit
