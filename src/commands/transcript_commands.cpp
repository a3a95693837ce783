/*
 * Handles the two actions on a finished transcript. Renaming a speaker runs through
 * answer_off_main and works on the voices in the shared jobs::AppState and on the history's
 * entries. Exporting builds everything from the call's own arguments and writes the file before
 * the handler returns.
 */
#include "commands/transcript_commands.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "history/entries.h"
#include "lib/state_store.h"
#include "store/voice_labels.h"
#include "transcript/export.h"

namespace commands {

void cmd_rename_speaker(CommandCall&& call) {
    // The three results are not const, so that the strings can be moved into the task below
    // instead of copied.
    auto file = read_arg<std::string>(call, "file");
    if (!file) return call.reply.reject(file.error());
    auto speaker = read_arg<std::uint64_t>(call, "speaker");
    if (!speaker) return call.reply.reject(speaker.error());
    auto name = read_arg<std::string>(call, "name");
    if (!name) return call.reply.reject(name.error());
    // Every stored transcript is read, and the ones that change are rewritten.
    answer_off_main(
            std::move(call),
            [file = std::move(*file), speaker = *speaker, name = std::move(*name)]() -> lib::Result<nlohmann::json> {
                auto& state = lib::states().get<jobs::AppState>();
                // The speaker's cached data is fetched first because remember_speaker takes it
                // together with the voices and the stored entries.
                const auto cached = state.cached_speaker(file, speaker);
                history::FolderEntries entries;
                auto changed = speakers::remember_speaker(state.voices, entries, cached, file, speaker, name);
                if (!changed) return lib::fail(changed.error());
                return nlohmann::json(*changed);
            });
}

void cmd_export_transcript(CommandCall&& call) {
    const auto fmt = read_arg<std::string>(call, "fmt");
    if (!fmt) return call.reply.reject(fmt.error());
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    const auto lines = read_utterances_arg(call, "utterances");
    if (!lines) return call.reply.reject(lines.error());
    const auto names = read_arg<std::vector<std::string>>(call, "names");
    if (!names) return call.reply.reject(names.error());
    // The options are checked in two steps: first as plain JSON, then by the transcript code's own
    // reader. An error from the second step goes through args_error with the argument's and the
    // command's names.
    const auto raw_options = read_arg<nlohmann::json>(call, "options");
    if (!raw_options) return call.reply.reject(raw_options.error());
    const auto options = transcript::read_export_options(*raw_options);
    if (!options) return call.reply.reject(args_error("options", call.name, options.error()));

    auto written = transcript::export_transcript(*fmt, std::filesystem::path(*path), *lines, *names, *options);
    if (!written) return call.reply.reject(written.error());
    // The page gets the path that export_transcript returned, not an echo of the one it sent.
    call.reply.resolve(written->string());
}

}  // namespace commands
