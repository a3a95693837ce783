/*
 * Checks a report, saves it in a folder of its own and then sends it to the service.
 * send_bug_report() runs the steps in that order: a failed check or local copy ends the call with
 * an error, while a failed upload still gives a normal answer that points to the saved folder. The
 * log text is read once and shared by the copy and the upload through LocalReport, whereas the
 * screenshots are read again from their original paths.
 */
#include "feedback/bug_report.h"

#include <ctime>
#include <fstream>
#include <system_error>

#include "feedback/service.h"
#include "lib/base64.h"
#include "lib/text.h"
#include "logs/log.h"
#include "host/host.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace feedback {
namespace fs = std::filesystem;
namespace {

// The end of the log that goes with a report.
constexpr std::uintmax_t kLogTailBytes = 512 * 1024;

// None stands both for an extension that is not accepted and for content that is not recognised.
enum class ImageKind { None, Png, Jpeg, Webp, Bmp };

ImageKind kind_by_extension(const fs::path& path) {
    const auto ext = text::lower_ascii(path.extension().string());
    if (ext == ".png") return ImageKind::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageKind::Jpeg;
    if (ext == ".webp") return ImageKind::Webp;
    if (ext == ".bmp") return ImageKind::Bmp;
    return ImageKind::None;
}

// Looks only at the bytes really read, so a short file cannot match a longer signature, and a file
// that does not open gives an empty view and None. RIFF is a container for other formats too, so
// WebP also needs its mark at offset 8; the size test must come first, as substr() throws when the
// offset is past the end.
ImageKind kind_by_content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
    if (h.starts_with("\x89PNG\r\n\x1a\n")) return ImageKind::Png;
    if (h.starts_with("\xff\xd8\xff")) return ImageKind::Jpeg;
    if (h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WEBP") return ImageKind::Webp;
    if (h.starts_with("BM")) return ImageKind::Bmp;
    return ImageKind::None;
}

// A path that ends in a slash has no file name and is shown whole.
std::string shown_name(const fs::path& path) {
    const auto name = path.filename().string();
    return "«" + (name.empty() ? path.string() : name) + "»";
}

// Names sort by time and contain no colons. The resolution is one second, so two reports can get
// the same stamp; write_local_copy() passes it through fsutil::free_name() for that reason.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d_%H-%M-%S", &tm);
    return out;
}

lib::Result<std::string> log_tail() {
    // The log rotates at two megabytes: read whole, as every own file is.
    auto log = fsutil::read_work_file(logs::log_path());
    // A log that cannot be read counts as empty, so it does not stop the report.
    if (!log) return std::string();
    // Cuts by bytes: a 2 MiB log loses its first 1.5 MiB, and the rest may begin in the middle of
    // a line or of a UTF-8 character. service_call() replaces such broken bytes when it writes the
    // JSON.
    if (log->size() > kLogTailBytes) log->erase(0, log->size() - kLogTailBytes);
    return std::move(*log);
}

struct LocalReport {
    fs::path folder;
    std::string logs;  // empty without logs
};

// Stops at the first failure with its reason; what was written up to then stays on disk.
lib::Result<LocalReport> write_local_copy(const std::string& text, bool include_logs,
                                          const std::vector<std::string>& screenshots) {
    const fs::path root = paths::data_dir() / "bugreports";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    auto folder = fsutil::free_name(root, utc_stamp());
    if (!folder) return lib::fail(storage::write_reason(folder.error()));
    LocalReport report{std::move(*folder), {}};
    // create_directory() returns false without an error when the folder already exists. That is a
    // failure here too, so two reports never share a folder.
    if (!fs::create_directory(report.folder, ec) || ec)
        return lib::fail(ec ? storage::write_reason(ec) : "папка уже есть");
    if (auto written = fsutil::write_atomic(report.folder / "report.txt", text); !written)
        return lib::fail(storage::write_reason(written.error()));
    if (include_logs) {
        auto tail = log_tail();
        if (!tail) return lib::fail(tail.error());
        report.logs = std::move(*tail);
        if (auto written = fsutil::write_atomic(report.folder / "app.log", report.logs); !written)
            return lib::fail(storage::write_reason(written.error()));
    }
    for (const auto& shot : screenshots) {
        const fs::path source(shot);
        // Screenshots from different folders may have the same file name, so each gets a free one;
        // copy_options::none makes an existing target an error instead of overwriting it.
        const auto target = fsutil::free_name(report.folder, source.filename().string());
        if (!target) return lib::fail(storage::write_reason(target.error()));
        fs::copy_file(source, *target, fs::copy_options::none, ec);
        if (ec) return lib::fail(storage::write_reason(ec));
    }
    return report;
}

lib::Status upload(const std::string& text, const LocalReport& report, const std::vector<std::string>& screenshots) {
    const auto id = device_id();
    if (!id) return lib::fail(id.error());
    nlohmann::json shots = nlohmann::json::array();
    for (const auto& shot : screenshots) {
        // The file passed the check earlier but may have gone or changed since, so a failed read
        // is still possible.
        const auto bytes = fsutil::read_file(shot);
        if (!bytes)
            return lib::fail("скриншот " + shown_name(fs::path(shot)) +
                             " не читается: " + storage::read_reason(bytes.error()));
        shots.push_back({{"name", fs::path(shot).filename().string()}, {"data", lib::base64_encode(*bytes)}});
    }
    // "logs" is null when the user left them out and also when the log was empty or unreadable.
    // Base64 adds a third, so 50 MiB of screenshots make about 67 MiB of text, all held in memory.
    const nlohmann::json body = {
            {"device_id", *id},
            {"version", VELMORA_VERSION},
            {"platform", "linux"},
            {"text", text},
            {"logs", report.logs.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.logs)},
            {"screenshots", shots},
    };
    // The content of the answer is not used, but a 2xx answer whose body is not JSON still counts
    // as a failed upload.
    const auto answer = service_call("POST", "/bug-reports", body);
    if (!answer) return lib::fail(answer.error());
    return {};
}

}  // namespace

// Reports the first problem found, and tests the count before touching the disk.
lib::Status check_screenshots(const std::vector<std::string>& paths) {
    if (paths.size() > kMaxScreenshots)
        return lib::fail("можно приложить не больше " + std::to_string(kMaxScreenshots) + " скриншотов");
    std::uint64_t total = 0;
    for (const auto& item : paths) {
        const fs::path path(item);
        std::error_code ec;
        // With an error code this returns false instead of throwing, so a folder and a path that
        // cannot be examined get the same message as a missing file.
        if (!fs::is_regular_file(path, ec)) return lib::fail("скриншот " + shown_name(path) + " не найден");
        const auto size = fs::file_size(path, ec);
        if (ec) return lib::fail("скриншот " + shown_name(path) + " не читается");
        if (size > kMaxScreenshotBytes) return lib::fail("скриншот " + shown_name(path) + " больше 20 МБ");
        const auto kind = kind_by_extension(path);
        // None has to be tested by itself: a text file has no known extension and no known
        // content, and the two would compare equal. A PNG renamed to ".jpg" is refused because the
        // kinds differ.
        if (kind == ImageKind::None || kind_by_content(path) != kind)
            return lib::fail("скриншот " + shown_name(path) + " — не картинка PNG, JPEG, WebP или BMP");
        total += size;
    }
    // Three files of 20 MiB each pass one by one but fail here with 60 MiB.
    if (total > kMaxScreenshotsBytes) return lib::fail("скриншоты вместе занимают больше 50 МБ");
    return {};
}

lib::Result<nlohmann::json> send_bug_report(const std::string& text, bool include_logs,
                                            const std::vector<std::string>& screenshots) {
    // Counts code points, not bytes: a Cyrillic letter is one, though it takes two bytes in UTF-8.
    if (text::codepoint_count(text) > kMaxReportChars) return lib::fail("текст отчёта длиннее 20 000 символов");
    if (auto checked = check_screenshots(screenshots); !checked) return lib::fail(checked.error());
    // Must come before the upload, whose failure answer hands this folder to the user.
    const auto local = write_local_copy(text, include_logs, screenshots);
    if (!local) return lib::fail("не удалось создать локальный отчёт: " + local.error());
    if (const auto sent = upload(text, *local, screenshots); !sent) {
        logs::warn("баг-репорт не отправился: " + sent.error());
        // A file manager that does not open only sets "opened" to false.
        const bool opened = static_cast<bool>(host::open_folder(local->folder));
        return nlohmann::json{
                {"sent", false}, {"error", sent.error()}, {"folder", local->folder.string()}, {"opened", opened}};
    }
    logs::info("баг-репорт отправлен");
    return nlohmann::json{{"sent", true}, {"error", nullptr}};
}

}  // namespace feedback
