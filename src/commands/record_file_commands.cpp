#include "commands/record_file_commands.h"

#include <string>

#include "commands/args.h"
#include "commands/off_main.h"
#include "lib/text.h"
#include "record_files/targets.h"

namespace commands {
namespace {

std::string name_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return text::is_valid_utf8(name) ? name : std::string();
}

lib::Result<nlohmann::json> files_of(const std::string& key) {
    const auto video = record_files::record_video_path(key);
    nlohmann::json exports = nlohmann::json::array();
    for (const auto& path : record_files::list_exports(key)) exports.push_back(name_of(path));
    return nlohmann::json{{"video", video ? nlohmann::json(name_of(*video)) : nlohmann::json(nullptr)},
                          {"exports", std::move(exports)}};
}

// Null on success, else the sentence.
template <class Action>
auto answer_null(Action action) {
    return [action]() -> lib::Result<nlohmann::json> {
        if (auto done = action(); !done) return lib::fail(done.error());
        return nlohmann::json(nullptr);
    };
}

}  // namespace

void cmd_history_files(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    answer_off_main(std::move(call), [key = *key] { return files_of(key); });
}

void cmd_history_open(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto what = read_arg<std::string>(call, "what");
    if (!what) return call.reply.reject(what.error());
    answer_off_main(std::move(call),
                    answer_null([key = *key, what = *what] { return record_files::open_record_file(key, what); }));
}

void cmd_history_reveal(CommandCall&& call) {
    const auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    const auto what = read_arg<std::string>(call, "what");
    if (!what) return call.reply.reject(what.error());
    answer_off_main(std::move(call),
                    answer_null([key = *key, what = *what] { return record_files::reveal_target(key, what); }));
}

}  // namespace commands
