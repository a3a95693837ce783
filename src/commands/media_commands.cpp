/*
 * Answers the pages' calls about video files: access to a file, a playable copy, a stream, single
 * frames and sound. Handlers read their arguments first and reject on the first bad one, so
 * nothing has started when a call is refused for its arguments. Opening, drawing and extracting
 * sound then run through answer_off_main, with the values they need copied into the body. Opening
 * gives a sid, which showing and hiding take. These two share the stream's play claim, by which a
 * newer request outdates the older one's pictures.
 */
#include "commands/media_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "commands/args.h"
#include "commands/off_main.h"
#include "shell/asset_scope.h"
#include "video_stream/frame_source.h"
#include "video_stream/played_file.h"
#include "video_stream/preview_copy.h"
#include "video_stream/preview_ext.h"
#include "video_stream/preview_sound.h"
#include "video_stream/raw_play.h"
#include "video_stream/stream_open.h"
#include "video_stream/stream_registry.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Only a path that already is its own canonical form names exactly one file:
// relative paths, "." and ".." steps, doubled slashes and links anywhere on the
// way would let a page reach a file other than the one it names.
bool exact_media_file(const std::string& text) {
    // System calls stop at a NUL byte, so a text containing one would be checked under a shorter
    // name than the page sent.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    const fs::path path(text);
    if (!path.is_absolute()) return false;
    std::error_code ec;
    // symlink_status does not follow a link in the last step, so a link to a video is not a
    // regular file here. Links in the folders above pass this line and are caught by the canonical
    // form below.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    if (!preview::is_video_ext(path)) return false;
    const auto canonical = fs::canonical(path, ec);
    // The native strings are compared because path equality goes by elements and would take
    // "/a//v.mp4" for "/a/v.mp4". With /a/link pointing to /b, "/a/link/v.mp4" becomes "/b/v.mp4"
    // and is refused.
    return !ec && canonical.native() == path.native();
}

// Only a file the page was given may be read for it, as for its sound: the
// path as the asset scope resolves it.
std::optional<std::string> given_file(const std::string& file) {
    const auto in_scope = shell::asset_in_scope(file);
    if (!in_scope) return std::nullopt;
    // Callers go on with this resolved path, not the text the page sent, so the file that is read
    // is the one the scope approved.
    return in_scope->string();
}

}  // namespace

void cmd_allow_asset(CommandCall&& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    // Checked before the scope is widened: after allow_asset the page could already load the file.
    if (!exact_media_file(*path)) return call.reply.reject(kMediaNotFound);
    answer(call, shell::allow_asset(fs::path(*path)));
}

void cmd_make_preview(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto copy = preview::make_preview(*file);
    if (!copy) return call.reply.reject(copy.error());
    // Three outcomes reach the page: an error rejects, a path means play this copy, and null means
    // the call succeeded without giving a copy.
    call.reply.resolve(*copy ? nlohmann::json((*copy)->string()) : nlohmann::json(nullptr));
}

void cmd_video_stream_open(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    answer_off_main(std::move(call), [file = *file]() -> lib::Result<nlohmann::json> {
        const auto opened = video_stream::open_stream(file);
        if (!opened) return lib::fail(opened.error());
        // The reply has one of two shapes, {copy} or {sid, ms}; the page tells them apart by which
        // key is present.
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
        // With a sound file the reply ends here, holding ms, has_sound and sound but no sid or
        // picture size. Otherwise sid, w, h and fps are added and there is no "sound" key.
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

namespace {

// Far above any screen: a picture this big is a fault of the page.
constexpr int kMaxPictureSide = 8192;

// Reads a rectangle {x, y, w, h} from the named argument. A missing member or one that is not a
// number throws inside the try and becomes an argument error; a fraction is cut toward zero, so
// 10.7 is read as 10.
lib::Result<platform::PixelBox> read_box(const CommandCall& call, std::string_view key) {
    const auto box = read_arg<nlohmann::json>(call, key);
    if (!box) return lib::fail(box.error());
    platform::PixelBox b;
    try {
        b = {box->at("x").get<int>(), box->at("y").get<int>(), box->at("w").get<int>(), box->at("h").get<int>()};
    } catch (const nlohmann::json::exception& e) {
        return lib::fail(args_error(key, call.name, e.what()));
    }
    // Zero sides pass, and x and y may be negative; only the size is limited.
    if (b.w < 0 || b.h < 0 || b.w > kMaxPictureSide || b.h > kMaxPictureSide)
        return lib::fail(args_error(key, call.name, "size out of range"));
    return b;
}

// The window's own name for a stream's picture under its page.
std::string picture_id(const std::string& sid) { return "frames-" + sid; }

struct PlayAsked {
    double time = 0;
    double rate = 1;
};

// `play`: {time, rate} of the page's clock, or nothing for one picture.
lib::Result<std::optional<PlayAsked>> read_play(const CommandCall& call) {
    const auto play = read_arg<std::optional<nlohmann::json>>(call, "play");
    if (!play) return lib::fail(play.error());
    // No play is a valid answer, kept apart from a failed read: the outer result is good and the
    // inner optional is empty.
    if (!*play) return std::optional<PlayAsked>{};
    PlayAsked p;
    try {
        p = {(*play)->at("time").get<double>(), (*play)->at("rate").get<double>()};
    } catch (const nlohmann::json::exception& e) {
        return lib::fail(args_error("play", call.name, e.what()));
    }
    constexpr double kFastest = 16;
    // The rate test is written as a negated range so that NaN, which fails both comparisons, is
    // refused too. Rate 0 is refused as well: a still picture is asked for by leaving play out.
    if (!std::isfinite(p.time) || p.time < 0 || !(p.rate > 0 && p.rate <= kFastest))
        return lib::fail(args_error("play", call.name, "time or rate out of range"));
    return std::optional(p);
}

}  // namespace

// Shows frame n of an open stream under the page and, when play is given, keeps drawing the
// following frames from there. The first picture is waited for and shown before playing starts, so
// a failure up to that point rejects the call.
void cmd_video_frames_show(CommandCall&& call) {
    const auto sid = read_arg<std::string>(call, "sid");
    if (!sid) return call.reply.reject(sid.error());
    const auto n = read_arg<std::uint32_t>(call, "n");
    if (!n) return call.reply.reject(n.error());
    const auto at = read_box(call, "at");
    if (!at) return call.reply.reject(at.error());
    const auto clip = read_box(call, "clip");
    if (!clip) return call.reply.reject(clip.error());
    const auto w = read_arg<std::uint32_t>(call, "w");
    if (!w) return call.reply.reject(w.error());
    const auto h = read_arg<std::uint32_t>(call, "h");
    if (!h) return call.reply.reject(h.error());
    // These are the sides of the decoded picture in pixels, separate from the box it is drawn in;
    // 2 to 8192 pass.
    const auto out_of_range = [](std::uint32_t side) { return side < 2 || side > kMaxPictureSide; };
    if (out_of_range(*w)) return call.reply.reject(args_error("w", call.name, "size out of range"));
    if (out_of_range(*h)) return call.reply.reject(args_error("h", call.name, "size out of range"));
    const auto play = read_play(call);
    if (!play) return call.reply.reject(play.error());
    const auto opens = read_arg<std::optional<bool>>(call, "opens");
    if (!opens) return call.reply.reject(opens.error());
    const auto stream = video_stream::find_stream(*sid);
    if (!stream) return call.reply.reject("поток закрыт");
    // Whatever played or was asked before stops now: a picture of it drawn
    // after this one would step back.
    const auto asked = std::chrono::steady_clock::now();
    // Claimed only after the arguments and the stream have proved good, so a refused call does not
    // disturb what is playing. The time above is taken before the wait for the first frame, so
    // playing is given the moment of the request, not the moment that frame was ready.
    const auto ticket = video_stream::claim_raw_play(*sid);
    // Copied out because the call is moved away on the next line while the body still needs the
    // window.
    auto webview = call.webview;
    answer_off_main(std::move(call), [=, stream = stream]() -> lib::Result<nlohmann::json> {
        // Frames count from zero: of 100 frames, 99 is the last and 100 is refused.
        if (*n >= video_stream::frame_count(*stream)) return lib::fail("за концом ролика");
        if (auto played = video_stream::still_played(stream->source); !played) return lib::fail(played.error());
        auto got = video_stream::wait_for_raw_frame(*sid, *stream, *n, *w, *h);
        if (std::holds_alternative<video_stream::PastEnd>(got)) return lib::fail("за концом ролика");
        if (const auto* failed = std::get_if<video_stream::SegmentFailure>(&got)) {
            video_stream::doubt_played(stream->source);
            return lib::fail(failed->text);
        }
        platform::PictureUnder picture;
        // The two failure kinds have returned above, so the pixels are what is left. Another
        // alternative added to the variant needs its own branch before this line, or std::get
        // throws.
        picture.pixels = std::get<std::shared_ptr<const std::string>>(std::move(got));
        picture.width = static_cast<int>(*w);
        picture.height = static_cast<int>(*h);
        picture.at = *at;
        picture.clip = *clip;
        picture.opens = opens->value_or(false);
        // Asked again at drawing time: if a hide or a newer show claimed the stream while this
        // frame was being decoded, the ticket is out of date and the picture is not wanted.
        picture.wanted = [sid = *sid, ticket] { return video_stream::raw_play_current(sid, ticket); };
        if (auto shown = webview->show_picture_under(picture_id(*sid), picture); !shown)
            return lib::fail(shown.error());
        if (*play) {
            const video_stream::RawPlay raw{asked, *n, (*play)->time, (*play)->rate, *w, *h};
            // Only the first picture may open. This must be set before the lambda below copies the
            // picture.
            picture.opens = false;
            // Keeps its own copy of the picture and changes just the pixels, so place, clip and
            // the ticket check stay the same from frame to frame. The returned bool tells the
            // player whether the window took the picture.
            auto show_next = [webview, id = picture_id(*sid), picture](std::uint32_t, auto pixels) mutable {
                picture.pixels = std::move(pixels);
                return webview->show_picture_under(id, picture).ok();
            };
            if (auto started = video_stream::play_raw(*sid, ticket, *stream, raw, std::move(show_next)); !started)
                return lib::fail(started.error());
        }
        return nlohmann::json{{"shown", true}};
    });
}

void cmd_video_frames_hide(CommandCall&& call) {
    const auto sid = read_arg<std::string>(call, "sid");
    if (!sid) return call.reply.reject(sid.error());
    // The ticket is dropped on purpose: claiming is enough to outdate the running play. It comes
    // before the hiding, or a late frame could bring the picture back.
    video_stream::claim_raw_play(*sid);
    call.webview->hide_picture_under(picture_id(*sid));
    call.reply.resolve(nullptr);
}

void cmd_video_frames_sound(CommandCall&& call) {
    const auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    const auto given = given_file(*file);
    if (!given) return call.reply.reject(kMediaNotFound);
    answer_off_main(std::move(call), [file = *given]() -> lib::Result<nlohmann::json> {
        const auto sound = video_stream::frames_sound(file);
        if (!sound) return lib::fail(sound.error());
        // Sound stays null when the asset scope does not take the file; the call still succeeds,
        // and the page must expect null.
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
    // Only files the page was given may be read for it. One gone since is
    // read by nobody: its player hears that it went.
    const bool given = std::all_of(tracks->begin(), tracks->end(), [](const auto& track) {
        std::error_code ec;
        return shell::asset_in_scope(track.path).has_value() || !fs::exists(track.path, ec);
    });
    if (!given) return call.reply.reject(kMediaNotFound);
    const auto heard =
            video_stream::follow_played_sound({std::move(*tracks), std::max(0.0, *at), *rate, *playing, *player});
    if (!heard) return call.reply.reject(heard.error());
    call.reply.resolve(
            {{"playing", heard->playing}, {"ended", heard->ended}, {"at", heard->at}, {"levels", heard->levels}});
}

}  // namespace commands
