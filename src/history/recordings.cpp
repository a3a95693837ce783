/*
 * Rewrites stored history entries once a recording is over and announces them through events.
 * attach_screen_video merges a finished video into its entry and may go on to open the editor. The
 * three public functions for calls differ only in the ending they hand to mark_unfinished_call,
 * which takes the duration from wav_duration. Entries are looked up under lock(); "history:added"
 * goes out after it is released, and only when the entry was stored.
 */
#include "history/recordings.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "events/events.h"
#include "history/entries.h"
#include "lib/app_hooks.h"
#include "logs/log.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "transcript/utterance.h"
#include "video_edit/open_request.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters: 80 BB 00
// 00 gives 0xBB80, 48000. The top byte is widened first, as a shift by 24 in a plain int could
// reach the sign bit.
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

}  // namespace

void attach_screen_video(lib::App& app, std::string_view key_view, const json& patch) {
    const std::string key(key_view);
    json entry;
    {
        // Held from the lookup to the save, so a change made under the same lock cannot fall
        // between them and be overwritten by this copy.
        std::lock_guard guard(lock());
        auto found = find_entry_of_path(transcripts_dir(), key);
        if (!found) {
            logs::info("запись экрана: строку удалили, пока собирался ролик");
            return;
        }
        const fs::path file = std::move(found->file);
        entry = std::move(found->entry);
        // The markers go before the patch is applied, so a patch that names one sets it anew. A
        // patch member replaces the entry's whole value of that name; nested objects are not
        // merged.
        entry.erase("video_pending");
        entry.erase("video_planned");
        if (patch.is_object())
            for (const auto& [name, value] : patch.items()) entry[name] = value;
        if (auto saved = save_entry(file, entry); !saved) {
            logs::warn("запись экрана: ролик не доложен в Историю: " + saved.error());
            return;
        }
    }
    events::emit("history:added", entry);

    // The merged entry is asked, not the patch, so a video it already had counts too. Without one
    // the entry has been announced, and nothing more follows.
    const auto video = entry.find("video");
    if (video == entry.end() || !video->is_string() || video->get_ref<const std::string&>().empty()) return;
    bool one_file = false;
    if (patch.is_object())
        if (auto f = patch.find("video_one_file"); f != patch.end() && f->is_boolean()) one_file = f->get<bool>();
    // A one-file video ends here, whatever the editor setting says. The path comes from the patch
    // alone and stays empty when that has no text under "video".
    if (one_file) {
        std::string path;
        if (auto v = patch.find("video"); v != patch.end() && v->is_string()) path = v->get<std::string>();
        events::emit("video:one_file_ready", json{{"key", key}, {"path", path}});
        return;
    }
    if (!config::get_bool(config::load(), "recording.open_editor", true)) return;
    // Set before the window opens and the event goes out, so that whatever they start finds the
    // key already in place.
    video_edit::set_open_request(key);
    lib::app_hooks().open_main_window(app, "редактор после записи", std::nullopt);
    events::emit("video:open_editor", json{{"key", key}});
}

namespace {

// The entry of a recording whose capture ended without its finish: its WAV
// file's duration and how it ended.
enum class UnfinishedEnd { Interrupted, ClosedAtExit, Stopped };

// Stopped leaves no mark of its own: both flags end up false. An entry deleted before the lookup
// is passed over silently.
void mark_unfinished_call(const fs::path& path, UnfinishedEnd end) {
    const std::string key = path.string();
    std::optional<json> found;
    {
        std::lock_guard guard(lock());
        if (auto stored = find_entry_with_key(transcripts_dir(), key)) found = std::move(stored->entry);
    }
    if (!found) return;
    json& entry = *found;
    entry["in_progress"] = false;
    entry["interrupted"] = end == UnfinishedEnd::Interrupted;
    if (end == UnfinishedEnd::ClosedAtExit) entry[kClosedAtExit] = true;
    const auto seconds = wav_duration(path);
    // A header that cannot be read gives 0 seconds rather than an early return, so the entry still
    // stops being in progress.
    entry["duration_sec"] = transcript::float_json(seconds ? *seconds : 0.0f);
    auto stored = upsert_entry(entry);
    if (stored) {
        events::emit("history:added", entry);
    } else {
        logs::error("оборванный созвон не отмечен: " + stored.error());
        events::emit("history:error", json{{"message", "Не удалось обновить историю созвона: " + stored.error()}});
    }
}

}  // namespace

void mark_interrupted_call(lib::App&, const fs::path& path) { mark_unfinished_call(path, UnfinishedEnd::Interrupted); }

void mark_closed_at_exit_call(lib::App&, const fs::path& path) {
    mark_unfinished_call(path, UnfinishedEnd::ClosedAtExit);
}

void mark_stopped_call(lib::App&, const fs::path& path) { mark_unfinished_call(path, UnfinishedEnd::Stopped); }

// Walks the chunks by their headers, reading no samples. Each pass moves `at` on by at least 8
// bytes, so a file without a data chunk ends in a short read and an error, not in an endless loop.
lib::Result<float> wav_duration(const fs::path& path) {
    // A track of our own, opened as every own file is: no FIFO put in its
    // place holds the recovery that asks.
    const auto opened = fsutil::open_work_file(path);
    if (!opened) return lib::fail("файл не открывается");
    const platform::Fd fd(*opened);
    std::uint64_t at = 0;
    // `at` moves on even after a short read; each caller returns on false, so that position is not
    // used again.
    const auto read = [&](char* into, std::size_t bytes) {
        const ssize_t got = ::pread(fd.get(), into, bytes, static_cast<off_t>(at));
        at += bytes;
        return got == static_cast<ssize_t>(bytes);
    };
    char head[12];
    if (!read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return lib::fail("не RIFF WAVE");
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool have_format = false;
    for (;;) {
        char chunk[8];
        if (!read(chunk, 8)) return lib::fail("нет блока data");
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return lib::fail("блок fmt короче 16 байт");
            char fmt[16];
            if (!read(fmt, 16)) return lib::fail("блок fmt обрезан");
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            // Both values divide below: zero bits would give (0 + 7) / 8 = 0 bytes per sample.
            if (channels == 0) return lib::fail("ноль каналов");
            if (bits == 0) return lib::fail("ноль бит на отсчёт");
            have_format = true;
            // Chunks are padded to an even length, and the pad byte is not in `size`. Of a 17-byte
            // block 16 are read, then 1 + 1 skipped.
            at += size - 16 + (size & 1);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return lib::fail("блок data раньше блока fmt");
            // Bits are rounded up to whole bytes, 12 taking 2. For 192000 bytes of 16-bit stereo
            // at 48000: 96000 samples, 48000 frames, 1 second.
            const std::uint64_t samples = size / ((bits + 7u) / 8u);
            const std::uint64_t frames = samples / channels;
            return static_cast<float>(frames) / static_cast<float>(rate == 0 ? 1 : rate);
        } else {
            at += size + (size & 1);
        }
    }
}

}  // namespace history
