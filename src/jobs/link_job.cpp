/*
 * Turns an accepted web link into a local media file and passes that file to the job queue.
 * accept_link normalises the link, registers its key in AppState and starts a detached thread that
 * runs transcribe_url. There fetch runs yt-dlp as a child process in a fresh folder, while two
 * reader threads empty its pipes and the link's thread polls the cancel flag. The tagged lines
 * yt-dlp is told to print come back through read_output as the title, the progress and the final
 * path. The key has to be registered before the thread starts, because the cancel flag is looked
 * up under it, and it is released when transcribe_url returns.
 */
#include "jobs/link_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "jobs/app_state.h"
#include "jobs/enqueue.h"
#include "jobs/link_key.h"
#include "jobs/temp_downloads.h"
#include "events/events.h"
#include "ffmpeg/pipe.h"
#include "jobs/job_failures.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "models/components.h"
#include "offload/offload.h"
#include "platform/process.h"
#include "video_stream/preview_ext.h"
#include "youtube/cookies.h"

namespace jobs {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// These tags are written into yt-dlp's templates in fetch and matched again in read_output and
// link_progress, so both sides share the constants. The trailing space separates the tag from its
// value.
constexpr const char* kProgressTag = "vl-progress ";
constexpr const char* kFileTag = "vl-file ";
constexpr const char* kTitleTag = "vl-title ";
// What yt-dlp said on failure, as much as the log keeps of it.
constexpr std::size_t kLoggedErrorChars = 4000;

// The outcome of one fetch: file is set with Done and error with Failed, where it is the text the
// user gets. Cancelled carries neither.
struct Fetched {
    enum class Kind { Done, Cancelled, Failed };
    Kind kind = Kind::Failed;
    fs::path file;
    std::string error;
    bool sign_in = false;  // the site wants a signed-in user
};

// Runs of spaces produce no empty words. The views point into line and must not outlive it.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        // std::min turns npos into the line's length, so the last word needs no case of its own.
        const std::size_t space = std::min(line.find(' ', start), line.size());
        if (space > start) out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return out;
}

// Accepts plain digits; an "NA" from yt-dlp therefore counts as unknown. Nineteen digits stay
// below 2^64, so the sum cannot overflow.
std::optional<std::uint64_t> number(std::string_view word) {
    if (word.empty() || word.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Counts 1024 * 1024 bytes to the megabyte: 1572864 gives "1.5".
std::string megabytes(std::uint64_t bytes) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return out;
}

void emit_stage(const std::string& key, double pct, const std::string& note) {
    events::emit("job:stage", {{"key", key}, {"stage", "download"}, {"pct", pct}, {"note", note}});
}

// Failures go through report_failure instead of a plain event; the last field is a code that marks
// the sign-in case and is empty otherwise.
void emit_error(const std::string& key, const std::string& message, bool sign_in) {
    jobs::report_failure(lib::states().get<AppState>(), {key, link_name(key), message, sign_in ? "youtube_bot" : ""});
}

// Reads yt-dlp's standard output to its end: progress goes out as job:stage,
// the final file path is kept.
void read_output(platform::Fd pipe, const std::string& key, std::string& file_line) {
    // Starts at -1 so that 0 percent is reported too.
    int shown = -1;
    ffmpeg::read_lines(pipe, [&](std::string_view line) {
        if (line.starts_with(kFileTag)) {
            file_line = std::string(line.substr(std::string_view(kFileTag).size()));
            return true;
        }
        if (line.starts_with(kTitleTag)) {
            const std::string title = text::trim(line.substr(std::string_view(kTitleTag).size()));
            // yt-dlp prints "NA" for a field it does not know; then the name sent at the start of
            // the job stays.
            if (!title.empty() && title != "NA" && text::is_valid_utf8(title))
                events::emit("job:start", {{"key", key}, {"name", title}});
            return true;
        }
        const auto fraction = link_progress(line);
        if (!fraction) return true;
        const int percent = static_cast<int>(std::floor(*fraction * 100));
        // One event for each change of the whole percent: 0.253 and 0.257 both floor to 25, and
        // the second is dropped.
        if (percent == shown) return true;
        shown = percent;
        std::uint64_t received = 0;
        if (const auto words = words_of(line); words.size() >= 2) received = number(words[1]).value_or(0);
        emit_stage(key, *fraction, "Скачано " + megabytes(received) + " МБ");
        return true;
    });
}

// True when file lies directly in folder, not in a subfolder. Both sides are resolved first, so
// ".." and symbolic links cannot make another place look like this one. A path that cannot be
// resolved counts as outside.
bool inside(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    return real.parent_path() == base;
}

// Blocks until yt-dlp has ended and both readers are joined. The folder is left to the caller,
// also on failure.
Fetched fetch(const fs::path& ytdlp, const std::string& key, const fs::path& folder, const Flag& cancel) {
    // The account signed in through the sign-in window, when there is one.
    const youtube::CookieCopy cookies;
    platform::ChildSpec launch;
    launch.program = ytdlp;
    // --ignore-config keeps the user's own yt-dlp settings from changing the output parsed here,
    // and --newline gives each progress report its own line. --print would by itself turn the run
    // into a simulation, hence --no-simulate. The title is cut at 150 bytes, not characters,
    // because file systems limit names in bytes.
    launch.args = {"--ignore-config",
                   "--no-cache-dir",
                   "--no-playlist",
                   "--newline",
                   "--no-colors",
                   "--quiet",
                   "--progress",
                   "--progress-template",
                   std::string("download:") + kProgressTag +
                           "%(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s",
                   "--print",
                   std::string("before_dl:") + kTitleTag + "%(title)s",
                   "--print",
                   std::string("after_move:") + kFileTag + "%(filepath)s",
                   "--no-simulate",
                   "--paths",
                   folder.string(),
                   "--output",
                   "%(title).150B.%(ext)s"};
    // cookies is a local of this function, so the copy exists until the child has been waited for.
    if (cookies.path()) launch.args.insert(launch.args.end(), {"--cookies", cookies.path()->string()});
    // The link is one argument after the end of the options.
    launch.args.insert(launch.args.end(), {"--", key});
    launch.cwd = folder;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) return {Fetched::Kind::Failed, {}, "yt-dlp не запустился: " + child.error()};
    const std::uint32_t pid = child->pid;

    // Each string is written by one reader thread and read here after the joins; the joins are
    // what makes that free of a data race.
    std::string err_bytes;
    std::string file_line;
    std::atomic<bool> out_done{false};
    // Error output is drained beside standard output: if one pipe filled up unread, yt-dlp would
    // block on it and the other would never end.
    std::thread err_reader(
            [&err_bytes, pipe = std::move(child->err)]() mutable { err_bytes = ffmpeg::drain_pipe(std::move(pipe)); });
    std::thread out_reader([&, pipe = std::move(child->out)]() mutable {
        read_output(std::move(pipe), key, file_line);
        out_done = true;
    });

    bool killed = false;
    // Waits for the end of standard output, not for the process, and looks at the cancel flag
    // every 50 ms. The kill comes before wait_child, while the pid still belongs to this child.
    while (!out_done.load()) {
        if (cancel->load()) {
            platform::kill_child(pid);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    const auto status = platform::wait_child(pid);
    out_reader.join();
    err_reader.join();

    // A cancel that arrives after the output ended still wins, even over a finished download.
    if (killed || cancel->load()) return {Fetched::Kind::Cancelled, {}, {}};
    const std::string err_text = ffmpeg::lossy_utf8(err_bytes);
    if (!status) return {Fetched::Kind::Failed, {}, "yt-dlp: " + status.error()};
    if (!status->success()) {
        Fetched failed{Fetched::Kind::Failed, {}, {}};
        // Searched in the whole error output, not just in the line ytdlp_failure picks.
        failed.sign_in = err_text.find("Sign in to confirm") != std::string::npos;
        failed.error = link_failure_text(ytdlp_failure(err_text), failed.sign_in);
        // The user gets the sentence; what yt-dlp said is for the log.
        logs::warn("yt-dlp не скачал " + key + " (" + platform::describe(*status) +
                   "): " + text::first_chars(err_text, kLoggedErrorChars));
        return failed;
    }
    const fs::path file(file_line);
    std::error_code ec;
    // The path comes from the child's output, so it is checked before use. symlink_status does not
    // follow links, so a symbolic link is not accepted as a regular file.
    if (file_line.empty() || !inside(file, folder) || !fs::is_regular_file(fs::symlink_status(file, ec)))
        return {Fetched::Kind::Failed, {}, "по ссылке ничего не скачалось"};
    // The queue skips other files without a word; say so here instead.
    if (!preview::is_video_ext(file))
        return {Fetched::Kind::Failed, {}, "по ссылке скачался файл, который не похож на аудио или видео"};
    return {Fetched::Kind::Done, file, {}};
}

// Hands out the flag stored under the key, so that a cancel set there reaches the download.
// Without an entry the job gets a new flag of its own.
Flag link_flag(AppState& state, const std::string& key) {
    std::lock_guard lock(state.links_lock);
    const auto it = state.links_in_work.find(key);
    if (it == state.links_in_work.end() || !it->second) return new_flag();
    return it->second;
}

}  // namespace

std::string link_name(std::string_view key) {
    std::string_view rest = key;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    // The query and fragment go before the trailing slashes, so "h/a/?q=1" becomes "h/a". With
    // neither present, npos keeps the whole text.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // If nothing is left, the full key is shown, never an empty name.
    return rest.empty() ? std::string(key) : std::string(rest);
}

std::string link_failure_text(std::string_view reason, bool sign_in) {
    const auto says = [reason](std::initializer_list<std::string_view> parts) {
        for (const auto part : parts)
            if (reason.find(part) != std::string_view::npos) return true;
        return false;
    };
    // The first match decides, so the order matters: a reason such as "Unable to download webpage:
    // HTTP Error 404" also fits the connection test below, but must be told as a missing page.
    if (sign_in) return "сайт просит войти в аккаунт, чтобы скачать это видео";
    if (says({"HTTP Error 404", "HTTP Error 410"})) return "по ссылке ничего нет: страница не найдена";
    if (says({"HTTP Error 401", "HTTP Error 403"})) return "сайт не дал скачать это видео";
    if (says({"Unsupported URL", "No video formats", "Unable to extract"}))
        return "по ссылке не нашлось видео или звука";
    if (says({"Unable to download", "Connection refused", "timed out", "Name or service not known",
              "Temporary failure in name resolution"}))
        return "не удалось связаться с сайтом — проверьте подключение к интернету";
    return "не удалось скачать по ссылке (подробности в журнале)";
}

std::optional<double> link_progress(std::string_view line) {
    if (!line.starts_with(kProgressTag)) return std::nullopt;
    const auto words = words_of(line);
    // The tag itself is the first word: "vl-progress 512 NA 2048" has four, the total is unknown,
    // the estimate is used and the result is 0.25.
    if (words.size() != 4) return std::nullopt;
    const auto received = number(words[1]);
    auto total = number(words[2]);
    if (!total || *total == 0) total = number(words[3]);
    if (!received || !total || *total == 0) return std::nullopt;
    // An estimate can be smaller than what has arrived, so the fraction is capped at 1.
    return std::min(1.0, static_cast<double>(*received) / static_cast<double>(*total));
}

std::string ytdlp_failure(std::string_view err_output) {
    std::string_view found;
    std::size_t start = 0;
    while (start < err_output.size()) {
        std::size_t nl = err_output.find('\n', start);
        if (nl == std::string_view::npos) nl = err_output.size();
        const std::string_view line = err_output.substr(start, nl - start);
        // Later matches overwrite earlier ones, which leaves the last. With no such line the
        // result is empty, and link_failure_text falls through to its general sentence.
        if (line.starts_with("ERROR: ")) found = line.substr(7);
        start = nl + 1;
    }
    if (const auto tail = found.find("; please report this issue"); tail != std::string_view::npos)
        found = found.substr(0, tail);
    return text::trim(found);
}

void transcribe_url(lib::App& app, const std::string& key) {
    auto& state = lib::states().get<AppState>();
    const Flag cancel = link_flag(state, key);
    // Releases the key on every return below, after the last event of that path has gone out.
    struct Leave {
        AppState& state;
        const std::string& key;
        ~Leave() { state.end_link(key); }
    } leave{state, key};

    events::emit("job:start", {{"key", key}, {"name", link_name(key)}});
    emit_stage(key, 0.0, "Готовим загрузку");

    const std::optional<fs::path> ytdlp = models::ytdlp_path();
    if (!ytdlp) {
        models::report_missing_ytdlp();
        return emit_error(key, "yt-dlp " + models::missing_tool_text("yt-dlp"), false);
    }
    // Checked before a folder exists, so there is nothing to remove yet.
    if (cancel->load()) return events::emit("job:cancelled", {{"key", key}});

    const auto folder = new_download_folder();
    if (!folder) return emit_error(key, "не удалось создать папку для загрузки: " + folder.error(), false);

    const Fetched got = fetch(*ytdlp, key, *folder, cancel);
    if (got.kind != Fetched::Kind::Done) {
        // Partial downloads go with the folder; an error in removing them is ignored. After a
        // success the folder stays, because the queued job still has to read the file.
        std::error_code ec;
        fs::remove_all(*folder, ec);
        if (got.kind == Fetched::Kind::Cancelled) return events::emit("job:cancelled", {{"key", key}});
        logs::warn("ссылка не скачалась: " + got.error);
        return emit_error(key, got.error, got.sign_in);
    }
    emit_stage(key, 1.0, "Скачано");
    logs::info("ссылка скачана: " + got.file.string());
    // The file is queued before the link's own job is reported gone.
    enqueue_job(app, got.file, std::nullopt, "link");
    events::emit("job:gone", {{"key", key}});
}

lib::Status accept_link(lib::App& app, AppState& state, const std::string& url) {
    auto key = link_key(url);
    if (!key) return lib::fail(key.error());
    // Must precede the thread, since link_flag finds the cancel flag through this entry.
    if (auto added = state.begin_link(*key); !added) return lib::fail(added.error());
    clean_temp_downloads();
    try {
        // The thread is detached and holds app by reference, so app has to outlive it; the key is
        // copied into the closure.
        lib::spawn_thread({}, [&app, key = *key] { transcribe_url(app, key); }).detach();
    } catch (const std::system_error& e) {
        // No transcribe_url will run to release the key, so it is released here; otherwise the
        // link would stay registered as in work.
        state.end_link(*key);
        return lib::fail(offload::body_failed(e.what()));
    }
    return {};
}

}  // namespace jobs
