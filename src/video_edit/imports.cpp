/*
 * Brings a picture or a piece of music from the user's disk into a recording's work files. Both
 * imports run the same checks and the same copy, with an ImportKind supplying the texts, size
 * limit, extensions and content test. A background takes a fixed name and replaces the earlier
 * one, while music gets the next free number. The finished file is then passed to
 * host::allow_asset, and its path is returned only if that succeeds.
 */
#include "video_edit/imports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

#include "ffmpeg/probe.h"
#include "lib/text.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"
#include "record_files/lookup.h"
#include "host/host.h"
#include "video_edit/work_files.h"

namespace video_edit {
namespace {

namespace fs = std::filesystem;

// The texts of one kind of import.
struct ImportKind {
    const char* remote;
    const char* wrong_ext;
    const char* missing;
    const char* too_big;
    const char* not_kind;
    const char* copy_failed;
    std::uintmax_t max_bytes;
    // Receives the extension in lower case and without its dot, as check_source prepares it.
    bool (*sniff)(const fs::path&, std::string_view);
    // Sized for the seven music extensions; the five of the picture list leave two empty views at
    // the end.
    std::array<std::string_view, 7> exts;
};

const ImportKind kPicture = {"Картинка должна лежать на этом компьютере.",
                             "Нужна картинка: PNG, JPG, WebP или BMP.",
                             "Картинка не найдена.",
                             "Картинка больше 40 МБ — выберите поменьше.",
                             "Файл не похож на картинку.",
                             "Картинка не скопировалась: ",
                             kMaxPictureBytes,
                             sniff_image,
                             {"png", "jpg", "jpeg", "webp", "bmp"}};
const ImportKind kMusic = {"Музыка должна лежать на этом компьютере.",
                           "Нужен звук: MP3, M4A, AAC, WAV, OGG, FLAC или Opus.",
                           "Файл не найден.",
                           "Файл больше 200 МБ — выберите поменьше.",
                           "Файл не похож на звук.",
                           "Файл не скопировался: ",
                           kMaxMusicBytes,
                           sniff_audio,
                           {"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"}};

// At most 12 first bytes, in one read; nothing for a file that cannot be read.
std::string first_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char buffer[12];
    if (!in) return {};
    in.read(buffer, sizeof buffer);
    // A file shorter than 12 bytes gives a shorter string, so the tests on it have to check the
    // length themselves.
    return std::string(buffer, static_cast<std::size_t>(in.gcount()));
}

// The length is tested first, so a short file just fails to match: "WEBP" at offset 8 needs all 12
// bytes.
bool at(const std::string& bytes, std::size_t offset, std::string_view want) {
    return bytes.size() >= offset + want.size() && bytes.compare(offset, want.size(), want) == 0;
}

// Looks for an audio frame header that starts without a tag. The casts matter because char may be
// signed, and 0xFF would then compare as -1. A minimum of 0xE0 asks for the top three bits of the
// second byte, 0xF0 for the top four: FF FB passes both, FF E3 only the first.
bool sync_byte(const std::string& bytes, unsigned char min) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) >= min;
}

struct Source {
    fs::path base;
    fs::path from;
    std::string ext;
};

// The checks every import makes before it copies, in order.
lib::Result<Source> check_source(std::string_view key, const std::string& from, const ImportKind& kind) {
    const auto rec = record_files::resolve_recording(key);
    if (!rec) return lib::fail(rec.error());
    const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    // Two leading separators of either kind, as in "//server/share", mean a network path. This is
    // decided on the text alone, before the file system is asked about it.
    if (from.size() >= 2 && is_sep(from[0]) && is_sep(from[1])) return lib::fail(kind.remote);
    const fs::path path(from);
    const std::string dotted = path.filename().extension().string();
    // "Photo.PNG" gives "png". "photo." has only the dot as its extension and ".png" has none, so
    // both end up empty and are refused below.
    const std::string ext = dotted.size() > 1 ? text::lower_ascii(dotted.substr(1)) : "";
    // The picture list is shorter than the array: its empty tail must not accept "".
    if (ext.empty() || std::find(kind.exts.begin(), kind.exts.end(), ext) == kind.exts.end())
        return lib::fail(kind.wrong_ext);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A missing file, a folder and an empty file all come out as 0 and share one message. Links
    // are followed, so a link to a regular file is accepted.
    const auto size = ec || !fs::is_regular_file(status) ? 0 : fs::file_size(path, ec);
    // ec is looked at again because file_size reports failure through it and returns the largest
    // value, which would otherwise read as too big.
    if (ec || size == 0) return lib::fail(kind.missing);
    if (size > kind.max_bytes) return lib::fail(kind.too_big);
    // Comes after the cheaper checks, since it is the first step that opens the file.
    if (!kind.sniff(path, ext)) return lib::fail(kind.not_kind);
    if (auto made = record_files::edit_dir_error(*rec); !made) return lib::fail(made.error());
    return Source{rec->base, path, ext};
}

// Copies through "<target>.part" and renames it into place.
lib::Status copy_through_part(const fs::path& from, const fs::path& target, const ImportKind& kind) {
    // The part file lies in the target's own folder, so the rename stays within one directory and
    // the target name never shows a half-copied file.
    const fs::path part =
            target.parent_path() / fsutil::fitted_name(target.parent_path(), "", target.filename().string(), ".part");
    std::error_code ec;
    // overwrite_existing lets a part file left by an interrupted import be replaced instead of
    // blocking the next one.
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (ec) return lib::fail(kind.copy_failed + storage::write_reason(ec));
    fs::rename(part, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return lib::fail(kind.copy_failed + storage::write_reason(ec));
    }
    return {};
}

}  // namespace

// The extension picks the signature, so a PNG renamed to .jpg is refused.
bool sniff_image(const fs::path& file, std::string_view ext) {
    const std::string b = first_bytes(file);
    if (ext == "png") return at(b, 0, "\x89PNG\r\n\x1a\n");
    if (ext == "jpg" || ext == "jpeg") return at(b, 0, "\xFF\xD8\xFF");
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is not compared.
    if (ext == "webp") return b.size() == 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP");
    if (ext == "bmp") return at(b, 0, "BM");
    return false;
}

bool sniff_audio(const fs::path& file, std::string_view ext) {
    const std::string b = first_bytes(file);
    if (ext == "mp3") return at(b, 0, "ID3") || sync_byte(b, 0xE0);
    if (ext == "aac") return at(b, 0, "ID3") || sync_byte(b, 0xF0);
    // The first four bytes are the size of the box, so its type is looked for after them.
    if (ext == "m4a") return at(b, 4, "ftyp");
    if (ext == "wav") return b.size() == 12 && at(b, 0, "RIFF") && at(b, 8, "WAVE");
    if (ext == "ogg" || ext == "opus") return at(b, 0, "OggS");
    if (ext == "flac") return at(b, 0, "fLaC");
    return false;
}

std::optional<fs::path> next_music_name(const fs::path& base, std::string_view ext) {
    for (int n = 1; n <= 999; ++n) {
        // Numbers are counted per extension: with video-music-1.mp3 present, the next mp3 gets 2
        // but a first wav still gets 1.
        const fs::path name = work_file(base, "video-music-" + std::to_string(n) + "." + std::string(ext));
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
        if (!fs::exists(fs::symlink_status(name, ec))) return name;
    }
    return std::nullopt;
}

lib::Result<std::string> import_background(std::string_view key, const std::string& from) {
    const auto source = check_source(key, from, kPicture);
    if (!source) return lib::fail(source.error());
    const fs::path target = bg_name(source->base, source->ext);
    if (auto copied = copy_through_part(source->from, target, kPicture); !copied) return lib::fail(copied.error());
    // Only once the new picture is in place do the others go: a failed copy keeps the old background.
    for (const auto other : kPictureExts) {
        // The file with this extension is the new picture itself.
        if (other == source->ext) continue;
        std::error_code ignored;
        fs::remove(bg_name(source->base, other), ignored);
    }
    if (auto allowed = host::allow_asset(target); !allowed) return lib::fail(allowed.error());
    return target.string();
}

lib::Result<nlohmann::json> import_music(std::string_view key, const std::string& from) {
    const auto source = check_source(key, from, kMusic);
    if (!source) return lib::fail(source.error());
    const auto target = next_music_name(source->base, source->ext);
    if (!target) return lib::fail("Музыки у записи слишком много.");
    if (auto copied = copy_through_part(source->from, *target, kMusic); !copied) return lib::fail(copied.error());
    if (auto allowed = host::allow_asset(*target); !allowed) return lib::fail(allowed.error());
    // The shown name comes from the user's file, not from the numbered copy: "song.mp3" gives
    // "song". Invalid UTF-8 is replaced because the JSON library throws when it serialises such a
    // string.
    std::string name = source->from.stem().string();
    if (name.empty() || !text::is_valid_utf8(name)) name = "Музыка";
    // Its length for the block, read here: the page's web process reads no
    // sound of its own (an output of it, open across a restart of the sound
    // server, froze the window). 0 when ffprobe cannot tell.
    const auto seconds = ffmpeg::probe_duration(*target);
    // Seconds become whole milliseconds, rounded: 12.3456 gives 12346.
    const auto dur = seconds ? static_cast<std::int64_t>(std::llround(*seconds * 1000)) : 0;
    return nlohmann::json{
            {"path", target->string()}, {"file", target->filename().string()}, {"name", name}, {"dur", dur}};
}

}  // namespace video_edit
