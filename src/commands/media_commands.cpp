#include "commands/media_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "commands/args.h"
#include "commands/off_main.h"
#include "shell/asset_scope.h"
#include "video_stream/frame_source.h"
#include "video_stream/preview_copy.h"
#include "video_stream/preview_ext.h"
#include "video_stream/preview_sound.h"
#include "video_stream/stream_open.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Only a path that already is its own canonical form names exactly one file:
// relative paths, "." and ".." steps, doubled slashes and links anywhere on the
// way would let a page reach a file other than the one it names.
bool exact_media_file(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    const fs::path path(text);
    if (!path.is_absolute()) return false;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    if (!preview::is_video_ext(path)) return false;
    const auto canonical = fs::canonical(path, ec);
    return !ec && canonical.native() == path.native();
}

// Only a file the page was given may be read for it, as for its sound: the
// path as the asset scope resolves it.
std::optional<std::string> given_file(const std::string& file) {
    const auto in_scope = shell::asset_in_scope(file);
    if (!in_scope) return std::nullopt;
    return in_scope->string();
}

}  // namespace

void cmd_allow_asset(CommandCall&& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    if (!exact_media_file(*path)) return call.reply.reject(kMediaNotFound);
    answer(call, shell::allow_asset(fs::path(*path)));
}

void cmd_make_preview(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto copy = preview::make_preview(*file);
    if (!copy) return call.reply.reject(copy.error());
    call.reply.resolve(*copy ? nlohmann::json((*copy)->string()) : nlohmann::json(nullptr));
}

void cmd_video_stream_open(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    answer_off_main(std::move(call), [file = *file]() -> lib::Result<nlohmann::json> {
        const auto opened = video_stream::open_stream(file);
        if (!opened) return lib::fail(opened.error());
        if (const auto* copy = std::get_if<video_stream::OpenedCopy>(&*opened))
            return nlohmann::json{{"copy", copy->copy.string()}};
        const auto& stream = std::get<video_stream::OpenedStream>(*opened);
        return nlohmann::json{{"sid", stream.sid}, {"ms", stream.ms}};
    });
}

void cmd_video_frames_open(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto given = given_file(*file);
    if (!given) return call.reply.reject(kMediaNotFound);
    answer_off_main(std::move(call), [file = *given]() -> lib::Result<nlohmann::json> {
        const auto opened = video_stream::open_frames(file);
        if (!opened) return lib::fail(opened.error());
        nlohmann::json reply{{"ms", opened->ms}, {"has_sound", opened->has_sound}};
        if (!opened->sound.empty()) {
            reply["sound"] = opened->sound.string();
            return reply;
        }
        reply.update({{"sid", opened->sid},
                      {"w", opened->width},
                      {"h", opened->height},
                      {"fps", video_stream::kFramesPerSecond}});
        return reply;
    });
}

void cmd_video_frames_sound(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto given = given_file(*file);
    if (!given) return call.reply.reject(kMediaNotFound);
    answer_off_main(std::move(call), [file = *given]() -> lib::Result<nlohmann::json> {
        const auto sound = video_stream::frames_sound(file);
        if (!sound) return lib::fail(sound.error());
        nlohmann::json reply{{"sound", nullptr}};
        if (shell::allow_asset(*sound)) reply["sound"] = sound->string();
        return reply;
    });
}

void cmd_preview_sound(CommandCall&& call) {
    auto tracks = read_arg<std::vector<video_stream::SoundTrack>>(call, "tracks");
    if (!tracks) return call.reply.reject(tracks.error());
    const auto at = read_arg<double>(call, "at");
    if (!at) return call.reply.reject(at.error());
    const auto rate = read_arg<double>(call, "rate");
    if (!rate) return call.reply.reject(rate.error());
    const auto playing = read_arg<bool>(call, "playing");
    if (!playing) return call.reply.reject(playing.error());
    const auto player = read_arg<std::string>(call, "player");
    if (!player) return call.reply.reject(player.error());
    // Only files the page was given may be read for it.
    const bool given = std::all_of(tracks->begin(), tracks->end(),
                                   [](const auto& track) { return shell::asset_in_scope(track.path).has_value(); });
    if (!given) return call.reply.reject(kMediaNotFound);
    const auto heard =
            video_stream::follow_preview_sound({std::move(*tracks), std::max(0.0, *at), *rate, *playing, *player});
    call.reply.resolve(
            {{"playing", heard.playing}, {"ended", heard.ended}, {"at", heard.at}, {"levels", heard.levels}});
}

}  // namespace commands
