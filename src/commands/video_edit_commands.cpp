/*
 * Gives the video editor its project, cursor trail, camera details, imported media, defaults and
 * filter test. The handlers share one pattern: arguments are read while the call can still be
 * rejected here, then the call is moved into answer_off_main with copies of them. A step that only
 * saves is answered with null, and the others with what the video code returns.
 */
#include "commands/video_edit_commands.h"

#include <string>

#include "commands/args.h"
#include "commands/off_main.h"
#include "video_edit/defaults.h"
#include "video_edit/defaults_save.h"
#include "video_edit/filter_test.h"
#include "video_edit/imports.h"
#include "video_edit/project.h"

namespace commands {

// Every body reads and writes files beside the recording: off the main thread.

void cmd_video_project_get(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    // The result of open_project is passed through unchanged, error included, so the lambda needs
    // no conversion of its own.
    answer_off_main(std::move(call), [key = *key] { return video_edit::open_project(key); });
}

void cmd_video_project_save(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto project = read_arg<nlohmann::json>(call, "project");
    if (!project) return call.reply.reject(project.error());
    // The whole project is copied into the lambda, since the local result is gone once the handler
    // returns.
    answer_off_main(std::move(call), [key = *key, project = *project]() -> lib::Result<nlohmann::json> {
        if (auto saved = video_edit::save_project(key, project); !saved) return lib::fail(saved.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_video_cursor_read(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer_off_main(std::move(call), [key = *key]() -> lib::Result<nlohmann::json> {
        auto trail = video_edit::read_cursor(key);
        if (!trail) return lib::fail(trail.error());
        // Calling value() on the moved result lets the trail be moved into the JSON instead of
        // copied.
        return nlohmann::json(std::move(trail).value());
    });
}

void cmd_video_camera_info(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer_off_main(std::move(call), [key = *key] { return video_edit::camera_info(key); });
}

void cmd_video_bg_import(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    // "from" names the source and the key names the recording that receives it. The reply carries
    // what the import returns, so the page can refer to the copy and not to the source.
    const auto from = read_arg<std::string>(call, "from");
    if (!from) return call.reply.reject(from.error());
    answer_off_main(std::move(call), [key = *key, from = *from]() -> lib::Result<nlohmann::json> {
        auto copy = video_edit::import_background(key, from);
        if (!copy) return lib::fail(copy.error());
        return nlohmann::json(std::move(copy).value());
    });
}

void cmd_video_music_import(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto from = read_arg<std::string>(call, "from");
    if (!from) return call.reply.reject(from.error());
    answer_off_main(std::move(call), [key = *key, from = *from] { return video_edit::import_music(key, from); });
}

void cmd_video_defaults_get(CommandCall&& call) {
    // The explicit return type wraps the loaded defaults in a result, as there is no error to pass
    // on here.
    answer_off_main(std::move(call), []() -> lib::Result<nlohmann::json> { return video_defaults::load_defaults(); });
}

void cmd_video_defaults_save(CommandCall&& call) {
    // The key is optional: an empty one is a valid argument and reaches save_defaults as it is.
    // Only a failed read rejects the call, and the defaults themselves are required.
    const auto key = read_arg<std::optional<std::string>>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto defaults = read_arg<nlohmann::json>(call, "defaults");
    if (!defaults) return call.reply.reject(defaults.error());
    answer_off_main(std::move(call), [key = *key, defaults = *defaults]() -> lib::Result<nlohmann::json> {
        // The error text of a failed save becomes the rejection; success has no value, so the page
        // gets null.
        if (auto saved = video_defaults::save_defaults(key, defaults); !saved) return lib::fail(saved.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_filters_test_record(CommandCall&& call) {
    const auto secs = read_arg<std::optional<std::uint64_t>>(call, "secs");
    if (!secs) return call.reply.reject(secs.error());
    // An empty duration is handed on as it is, so no default length is chosen here.
    answer_off_main(std::move(call), [secs = *secs] { return video_edit::record_filter_test(secs); });
}

}  // namespace commands
