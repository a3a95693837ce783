/*
 * Joins the encoded parts and puts the finished file where the user will find it. part_list and
 * concat_parts serve the joining step, and remove_part_files deletes the numbered parts.
 * place_result picks a free name and avoids replacing an existing file, while place_at_dest writes
 * to the exact path asked for and replaces what is there. Both fall back on move_into_folder,
 * which also works across file systems.
 */
#include <unistd.h>

#include "ffmpeg/runner.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "video_export/destination.h"
#include "video_export/encode.h"
#include "lib/text.h"

namespace video_export {
namespace {

namespace fs = std::filesystem;

std::error_code text_error(std::errc e) { return std::make_error_code(e); }

}  // namespace

// The list in the form ffmpeg's concat demuxer reads. Each duration comes from the frame count, so
// 90 frames at 30 fps give 3.000000 whatever the part's own header says; fps must not be zero.
std::string part_list(const std::vector<EncodePart>& parts, std::uint32_t fps) {
    std::string list;
    for (std::size_t p = 0; p < parts.size(); ++p)
        list += "file '" + part_name('v', p, "mp4") + "'\nduration " +
                fixed(double(parts[p].frame_count) / double(fps), 6) + "\n";
    return list;
}

Rendered<lib::Ok> concat_parts(const FinalPass& pass, std::vector<std::string> args, double start, double span) {
    const auto& sink = pass.progress->sink;
    const auto ran = ffmpeg::run_with_progress(
            pass.ffmpeg, pass.work, args, *pass.progress, [&](std::uint64_t frames, std::uint64_t out_us) {
                // The share done is measured in frames or in output time, capped at 1, then mapped
                // onto this pass's stretch of the whole bar: with start 0.9 and span 0.1, half
                // done reports 0.95.
                const double t = std::min(
                        pass.by_frames ? double(frames) / double(pass.frames) : double(out_us) / pass.duration_us, 1.0);
                sink(progress_event(std::clamp(start + span * t, 0.0, 1.0)));
            });
    if (ran.kind == ffmpeg::RunResult::Kind::Failed) {
        // The log gets the first 600 characters of ffmpeg's output, and the user gets the sentence
        // chosen from it. Other outcomes go through run_result.
        logs::warn("выгрузка: склейка не прошла: " + text::first_chars(ran.text, 600));
        return lib::fail(ExportError{UserError{ffmpeg_error_text(ran.text)}});
    }
    return run_result(ran);
}

void remove_part_files(std::size_t parts, const fs::path& work) {
    // The count must match the number of parts encoded, since the names are rebuilt from the
    // index. Missing files are ignored.
    for (std::size_t p = 0; p < parts; ++p) {
        std::error_code ec;
        fs::remove(work / part_name('v', p, "mp4"), ec);
    }
}

std::string result_name(const std::string& base, Format format) { return base + " · правка." + format_name(format); }

lib::Result<void, std::error_code> move_into_folder(const fs::path& from, const fs::path& to, const fs::path& folder,
                                                    const std::string& name) {
    std::error_code ec;
    // A rename replaces an existing target, so a caller that must not overwrite has to check
    // first.
    fs::rename(from, to, ec);
    if (!ec) return lib::Ok{};
    // Only a move between file systems needs the copy below; any other error gets a retried rename
    // and its verdict is final.
    if (ec.value() != EXDEV) {
        auto retried = fsutil::rename_retry(from, to);
        if (!retried) return lib::fail(retried.error());
        return lib::Ok{};
    }
    // The copy is written under a temporary name in the target folder and then renamed, so a
    // half-written file does not appear under the final name. Each failure removes the temporary
    // copy and leaves the source in place.
    const fs::path temp = folder / fsutil::fitted_name(folder, ".", name, ".part");
    std::error_code ignored;
    fs::remove(temp, ignored);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ignored);
        return lib::fail(ec);
    }
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ignored);
        return lib::fail(ec);
    }
    // The result is already in place here, so a source that cannot be deleted is not an error.
    fs::remove(from, ignored);
    return lib::Ok{};
}

lib::Result<fs::path, std::error_code> place_result(const fs::path& file, const fs::path& folder,
                                                    const std::string& name) {
    // Links followed: the folder gets the verdict it had at intake and at the run's start.
    if (!is_folder(folder)) return lib::fail(text_error(std::errc::no_such_file_or_directory));
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto free = fsutil::free_name(folder, name);
        const fs::path target = free ? *free : folder / name;
        // link fails when the name is taken, so a file created after free_name answered is not
        // overwritten. Removing the old name afterwards leaves the same data under the target.
        if (::link(file.c_str(), target.c_str()) == 0) {
            std::error_code ignored;
            fs::remove(file, ignored);
            return target;
        }
        // A taken name starts another round with a fresh free name, up to 20. Any other link
        // error, such as another file system or one without hard links, goes on to the move if the
        // target does not exist.
        if (errno == EEXIST) continue;
        std::error_code ec;
        if (fs::exists(target, ec)) continue;
        auto moved = move_into_folder(file, target, folder, name);
        if (!moved) return lib::fail(moved.error());
        return target;
    }
    return lib::fail(text_error(std::errc::file_exists));
}

lib::Result<fs::path, std::error_code> place_at_dest(const fs::path& file, const fs::path& dest) {
    if (!dest.has_parent_path()) return lib::fail(text_error(std::errc::invalid_argument));
    const fs::path folder = dest.parent_path();
    if (!is_folder(folder)) return lib::fail(text_error(std::errc::no_such_file_or_directory));
    // The name only shapes the temporary copy's name; the file still ends up at dest.
    const std::string name = dest.filename().string().empty() ? "export" : dest.filename().string();
    auto moved = move_into_folder(file, dest, folder, name);
    if (!moved) return lib::fail(moved.error());
    return dest;
}

// The technical error goes to the log, and the user sees one fixed sentence.
ExportError place_failed(const std::string& error) {
    logs::warn("выгрузка: итог не перенёсся в папку выгрузок: " + error);
    return UserError{kExportDirReadOnly};
}

}  // namespace video_export
