#include "commands/voice_commands.h"

#include <string>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "history/entries.h"
#include "lib/state_store.h"
#include "store/speakers_db.h"
#include "store/voice_labels.h"

namespace commands {

void cmd_list_speakers(CommandCall&& call) {
    auto& voices = lib::states().get<jobs::AppState>().voices;
    // Voices on disk that were not loaded are not "none": the page says why.
    if (!voices.unreadable.empty()) return call.reply.reject(voices.unreadable);
    call.reply.resolve_json_text(speakers::list_voices_json(voices).dump());
}

void cmd_delete_saved_speaker(CommandCall&& call) {
    auto name = read_arg<std::string>(call, "name");
    if (!name) return call.reply.reject(name.error());
    // The voice lock may be held by a recognition pass, and the file is rewritten.
    answer_off_main(std::move(call), [name = std::move(*name)]() -> lib::Result<nlohmann::json> {
        if (auto done = speakers::delete_voice(lib::states().get<jobs::AppState>().voices, name); !done)
            return lib::fail(done.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_rename_saved_speaker(CommandCall&& call) {
    auto old_name = read_arg<std::string>(call, "oldName");
    if (!old_name) return call.reply.reject(old_name.error());
    auto new_name = read_arg<std::string>(call, "newName");
    if (!new_name) return call.reply.reject(new_name.error());
    // Every stored transcript is read and the matching ones rewritten.
    answer_off_main(
            std::move(call), [from = std::move(*old_name), to = std::move(*new_name)]() -> lib::Result<nlohmann::json> {
                history::FolderEntries entries;
                auto changed =
                        speakers::rename_saved_speaker(lib::states().get<jobs::AppState>().voices, entries, from, to);
                if (!changed) return lib::fail(changed.error());
                return nlohmann::json(*changed);
            });
}

}  // namespace commands
