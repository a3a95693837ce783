/*
 * Makes small H.264 copies of videos in a cache folder and reports on them through events.
 * make_preview turns the source into a key and answers with the copy's path if that file exists;
 * otherwise it enters the target in a shared set and starts a detached thread. That thread runs
 * build_copy, where build tries one encoder after another through attempt until a part file is
 * finished and renamed to the target. The target must be in the set before the thread starts and
 * leaves it when the thread's work ends, which keeps two requests from writing the same part file.
 */
#include "video_stream/preview_copy.h"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "compress/encoders.h"
#include "compress/pause_state.h"
#include "events/events.h"
#include "lib/siphash.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/pausable.h"
#include "ffmpeg/pipe.h"
#include "ffmpeg/probe.h"
#include "lib/exit_flags.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "pipeline/failure.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "video_stream/preview_ext.h"
#include "storage/write_failure.h"

namespace preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One builder per target: a second request for a copy in work gets nothing.
struct PreviewsInWork {
    // Guards `targets`, which request threads and builder threads both change.
    std::mutex lock;
    std::set<fs::path> targets;
};

PreviewsInWork& previews_in_work() {
    static PreviewsInWork state;
    return state;
}

constexpr std::size_t kStemChars = 40;
constexpr std::size_t kMessageChars = 200;

// Appends the lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 and six
// zero bytes. Keys name files on disk, so a change here orphans the copies already made.
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool stem_char(char32_t c) {
    if (c == U'-' || c == U'_') return true;
    return text::is_letter_or_number(c);
}

// The readable front of the key: "My clip.final.mp4" gives "Myclipfinal". A leading dot does not
// count as the start of an extension, so ".mp4" gives "mp4". The limit counts characters, not
// bytes, and the result may be empty when no character qualifies; the hash that follows is what
// tells sources apart.
std::string key_stem(const fs::path& source) {
    const std::string name = source.filename().string();
    if (name.empty() || name == "." || name == "..") return "preview";
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const auto chars = text::decode_utf8(stem);
    if (stem.empty() || !chars) return "preview";
    std::string out;
    std::size_t kept = 0;
    for (const char32_t c : *chars) {
        if (kept == kStemChars) break;
        if (!stem_char(c)) continue;
        text::append_utf8(out, c);
        ++kept;
    }
    return out;
}

// The path's components back to back, then a word mixing their lengths, so
// "/a/bc" and "/ab/c" differ. "." components and repeated slashes add nothing.
void put_path(std::string& out, std::string_view path) {
    // Both "/a/bc" and "/ab/c" append "abc". The rotation after each addition makes the order of
    // lengths matter: 1 then 2 ends with bits 63 and 60 set, 2 then 1 with bits 62 and 61.
    std::uint64_t lengths = 0;
    const auto component = [&](std::string_view part) {
        out.append(part);
        lengths += part.size();
        lengths = std::rotr(lengths, 2);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (i > start) component(path.substr(start, i - start));
        start = i + 1;
        const std::string_view tail = path.substr(start);
        // Steps over the dot, so the next slash finds an empty component and adds nothing:
        // "/a/./b" yields "a" and "b". A ".." is not resolved here and counts as an ordinary
        // component.
        if (tail == "." || (tail.size() >= 2 && tail[0] == '.' && tail[1] == '/')) start += 1;
    }
    if (start < path.size()) component(path.substr(start));
    put_u64(out, lengths);
}

std::uint64_t unix_nanos(fs::file_time_type t) {
    const auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // Times before 1970 all become 0, as the key holds an unsigned number.
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

void emit(const char* name, json payload) {
    try {
        events::emit(name, payload);
    } catch (...) {
        // A page that misses an event loses nothing it cannot ask for again.
    }
}

// Changes the shared slot only if it still holds `expected`: attempt passes 0 to claim an empty
// slot, and its own pid to clear it again.
void set_pid_slot(std::uint32_t pid, std::uint32_t expected) {
    auto& pause = compress::pause_state();
    std::lock_guard lock(pause.lock);
    // Only the slot this encode filled: a compression that took it meanwhile keeps it.
    if (pause.pid == expected) pause.pid = pid;
}

struct Candidate {
    std::vector<std::string> args;
};

// The hardware H.264 rows this machine really encodes with, then the CPU row,
// each at its fastest preset.
std::vector<Candidate> candidates() {
    std::vector<compress::EncoderRow> rows;
    for (auto& row : compress::hardware_rows("h264")) {
        const auto ffmpeg = ffmpeg::locate();
        if (!ffmpeg) continue;
        // The build may list an encoder whose device this machine lacks.
        if (ffmpeg::has_encoder(*ffmpeg, row.name) && ffmpeg::encoder_works(*ffmpeg, row.args))
            rows.push_back(std::move(row));
    }
    // Added without a check, so the list is never empty and build makes at least one attempt.
    rows.push_back(compress::cpu_row());
    std::vector<Candidate> out;
    for (auto& row : rows) {
        for (auto& a : row.args) {
            // Only whole arguments equal to these presets are swapped; a row with neither keeps
            // its arguments.
            if (a == "veryfast")
                a = "ultrafast";
            else if (a == "p5")
                a = "p1";
        }
        out.push_back({std::move(row.args)});
    }
    return out;
}

// The share of the source written so far, from one progress line.
std::optional<float> progress_of(std::string_view line, double duration) {
    // Both accepted prefixes are 12 characters long, and ffmpeg gives microseconds under either
    // name. "out_time_us=15000000" with a duration of 60 gives 0.25.
    if (line.size() < 12 || duration <= 0) return std::nullopt;
    if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms=")) return std::nullopt;
    const std::string value = text::trim(line.substr(12));
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The whole value must be a number; ffmpeg's "N/A" stops here and sends no event.
    if (end != value.c_str() + value.size()) return std::nullopt;
    const float pct = static_cast<float>((v / 1'000'000.0) / duration);
    if (std::isnan(pct)) return pct;
    return std::clamp(pct, 0.0f, 1.0f);
}

// One encoder's attempt: the copy in place, or why not. `settled` is raised
// when the failure ends the build (a finished encode that cannot be moved).
pipeline::Status attempt(bool& settled, const std::string& file, const fs::path& part, const fs::path& target,
                         const Candidate& candidate, double duration) {
    if (lib::exiting.load()) return lib::fail(pipeline::cancelled());
    const auto ffmpeg = ffmpeg::locate();
    if (!ffmpeg) return lib::fail(ffmpeg.error());

    platform::ChildSpec launch;
    launch.program = *ffmpeg;
    // The height is capped at 720 and never enlarged, and -2 keeps the proportions with an even
    // width: 1920x1080 becomes 1280x720, while 640x480 stays as it is.
    launch.args = {"-v", "error", "-y", "-i", ffmpeg::file_arg(fs::path(file)), "-vf", "fps=30,scale=-2:'min(720,ih)'"};
    launch.args.insert(launch.args.end(), candidate.args.begin(), candidate.args.end());
    for (std::string a :
         {std::string("-threads"), compress::thread_count(candidate.args, platform::logical_processors()),
          std::string("-c:a"), std::string("aac"), std::string("-b:a"), std::string("128k"), std::string("-progress"),
          std::string("pipe:1"), std::string("-nostats"), ffmpeg::file_arg(part)})
        launch.args.push_back(std::move(a));
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    launch.below_normal = true;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    const std::uint32_t pid = child->pid;
    // A recording that starts meanwhile holds this encode as it holds compressions.
    ffmpeg::register_pausable(pid, ffmpeg::Pausable::Preview);
    set_pid_slot(pid, 0);

    std::string err_bytes;
    // Drained on its own thread: if the error pipe filled up while this one reads progress, ffmpeg
    // would block on it and the progress would never end.
    std::thread err_reader(
            [&err_bytes, pipe = std::move(child->err)]() mutable { err_bytes = ffmpeg::drain_pipe(std::move(pipe)); });

    ffmpeg::read_lines(child->out, [&](std::string_view line) {
        if (const auto pct = progress_of(line, duration))
            emit("preview:progress",
                 {{"file", file}, {"pct", std::isnan(*pct) ? json(nullptr) : json(static_cast<double>(*pct))}});
        return true;
    });
    child->out.reset();
    const auto status = platform::wait_child(pid);
    ffmpeg::unregister_pausable(pid);
    set_pid_slot(0, pid);
    // Must come before `err_bytes` is read and before any return below, since destroying a thread
    // not yet joined ends the program.
    err_reader.join();
    if (!status) return lib::fail(status.error());
    // Checked before the exit status, so an encode cut short by the program's exit counts as
    // cancelled and build does not go on to the next encoder.
    if (lib::exiting.load()) return lib::fail(pipeline::cancelled());
    if (!status->success()) {
        std::string err = ffmpeg::lossy_utf8(err_bytes);
        if (text::trim(err).empty()) err = platform::describe(*status);
        return lib::fail(std::move(err));
    }
    // The copy gets its final name only once complete, so the file check in make_preview does not
    // take a half-written one for ready. The part file lies in the same folder, which keeps this a
    // plain rename.
    if (auto moved = fsutil::rename_retry(part, target); !moved) {
        // Another encoder would only meet the same folder.
        settled = true;
        return lib::fail(storage::write_reason(moved.error()));
    }
    return {};
}

// Returns at the first success, a settled failure or a cancellation. Otherwise the error carries
// the start of the last encoder's message; earlier ones are dropped.
pipeline::Status build(const std::string& file, const fs::path& target) {
    if (auto found = ffmpeg::locate(); !found) return lib::fail(found.error());
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    // An unknown duration becomes 0, for which progress_of answers nothing: the copy is still
    // built, but without progress events.
    const double duration = ffmpeg::probe_duration(fs::path(file)).value_or(0.0);
    std::string part_name = target.filename().string();
    // "clip.mp4" becomes "clip.part.mp4", the ending tidy_cache knows part files by. The target's
    // name must end in ".mp4", as its last four characters are cut unseen.
    part_name = part_name.substr(0, part_name.size() - std::string(".mp4").size()) + ".part.mp4";
    const fs::path part = target.parent_path() / part_name;

    std::string last;
    for (const auto& candidate : candidates()) {
        bool settled = false;
        auto done = attempt(settled, file, part, target, candidate, duration);
        if (done || settled) return done;
        fs::remove(part, ec);
        if (pipeline::is_cancelled(done.error())) return done;
        last = done.error().text();
    }
    return lib::fail("предпросмотр не собрался: " + text::first_chars(last, kMessageChars));
}

}  // namespace

fs::path cache_dir() { return paths::data_dir() / "Копии для просмотра"; }

// Hashes the resolved path, size and modification time, so an edited source gets a new key and its
// old copy is simply no longer asked for. The readable front comes from the path as given, so a
// link under another name gets a key of its own.
lib::Result<std::string> cache_key(std::string_view source) {
    const fs::path path{std::string(source)};
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status) || !is_video_ext(path)) return lib::fail(kNoMedia);
    const auto size = fs::file_size(path, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    const auto canonical = fs::canonical(path, ec);
    const std::string named = ec ? std::string(source) : canonical.string();

    std::string message;
    put_path(message, named);
    put_u64(message, size);
    put_u64(message, unix_nanos(modified));
    put_u64(message, 0);  // the upper half of the 128-bit time
    // Sixteen hex digits and the closing zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(lib::siphash(1, 3, 0, 0, message)));
    return key_stem(path) + "-" + hex;
}

// Renews the time by which tidy_cache judges age, so copies in use outlive the others. Failures
// are ignored, as the copy can be played either way.
void touch_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

// Blocks until the build is over, then emits either "preview:ready" or "preview:error"; a
// cancelled build is reported as an error too.
void build_copy(const std::string& file, const fs::path& target) {
    const auto started = std::chrono::steady_clock::now();
    logs::info("копия для просмотра: собираю " + file);
    const auto built = build(file, target);
    if (!built) {
        const std::string message = built.error().text();
        logs::warn("копия для просмотра не собралась: " + message);
        emit("preview:error", {{"file", file}, {"message", message}});
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logs::info("копия для просмотра готова за " + std::to_string(std::llround(seconds)) + " с");
    emit("preview:ready", {{"file", file}, {"path", target.string()}});
}

// A path means the copy is ready; an empty optional means it is being built, by this call or an
// earlier one, and the outcome comes as an event. An error means that no key could be made or no
// thread started.
lib::Result<std::optional<fs::path>> make_preview(const std::string& file) {
    auto key = cache_key(file);
    if (!key) return lib::fail(key.error());
    const fs::path target = cache_dir() / (*key + ".mp4");
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) {
        touch_file(target);
        return std::optional<fs::path>(target);
    }
    auto& state = previews_in_work();
    {
        std::lock_guard lock(state.lock);
        if (!state.targets.insert(target).second) return std::optional<fs::path>();
    }
    const auto finished = [&state, target] {
        std::lock_guard lock(state.lock);
        state.targets.erase(target);
    };
    try {
        lib::spawn_thread("", [file, target, finished] {
            // Takes the target out of the set when the thread's work ends, after build_copy has
            // sent its event.
            struct Leave {
                decltype(finished) done;
                ~Leave() { done(); }
            } leave{finished};
            build_copy(file, target);
        }).detach();
    } catch (const std::system_error& e) {
        // With no thread there is no Leave to do this, and a target left in the set would make
        // later requests wait for a build that never runs.
        finished();
        return lib::fail(std::string(e.what()));
    }
    return std::optional<fs::path>();
}

bool preview_in_work(const fs::path& target) {
    auto& state = previews_in_work();
    std::lock_guard lock(state.lock);
    return state.targets.count(target) > 0;
}

}  // namespace preview
