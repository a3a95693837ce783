#include "commands/vst_commands.h"

#include <filesystem>

#include "storage/write_failure.h"
#include "commands/args.h"
#include "commands/off_main.h"
#include "shell/opener.h"
#include "vst_host/catalogue.h"
#include "vst_host/editor_runs.h"
#include "vst_host/filter_state.h"
#include "vst_host/folders.h"

namespace commands {

void cmd_vst_list(CommandCall&& call) {
    const auto force = read_arg<std::optional<bool>>(call, "force");
    if (!force) return call.reply.reject(force.error());
    answer_off_main(std::move(call), [force = force->value_or(false)]() -> lib::Result<nlohmann::json> {
        return vst_host::scan_catalogue(force);
    });
}

void cmd_vst_edit(CommandCall&& call) {
    auto key = read_arg<std::string>(call, "key");
    if (!key) return call.reply.reject(key.error());
    auto track = read_arg<std::string>(call, "track");
    if (!track) return call.reply.reject(track.error());
    auto id = read_arg<std::string>(call, "id");
    if (!id) return call.reply.reject(id.error());
    auto path = read_arg<std::string>(call, "path");
    if (!path) return call.reply.reject(path.error());
    auto cid = read_arg<std::string>(call, "cid");
    if (!cid) return call.reply.reject(cid.error());
    auto name = read_arg<std::string>(call, "name");
    if (!name) return call.reply.reject(name.error());
    const vst_host::EditRequest request{*key, *track, *id, *path, *cid, *name};
    answer_off_main(std::move(call), [request]() -> lib::Result<nlohmann::json> {
        if (auto started = vst_host::open_editor(request); !started) return lib::fail(started.error());
        return nlohmann::json(nullptr);
    });
}

void cmd_vst_edit_close_all(CommandCall&& call) {
    vst_host::close_all_editors();
    call.reply.resolve(nullptr);
}

void cmd_vst_state_copy(CommandCall&& call) {
    const auto from_key = read_arg<std::string>(call, "fromKey");
    if (!from_key) return call.reply.reject(from_key.error());
    const auto from_id = read_arg<std::string>(call, "fromId");
    if (!from_id) return call.reply.reject(from_id.error());
    const auto to_key = read_arg<std::string>(call, "toKey");
    if (!to_key) return call.reply.reject(to_key.error());
    const auto to_id = read_arg<std::string>(call, "toId");
    if (!to_id) return call.reply.reject(to_id.error());
    // Finding both filters may read the history: off the window's thread.
    answer_off_main(std::move(call),
                    [from_key = *from_key, from_id = *from_id, to_key = *to_key,
                     to_id = *to_id]() -> lib::Result<nlohmann::json> {
                        if (auto copied = vst_host::copy_filter_state(from_key, from_id, to_key, to_id); !copied)
                            return lib::fail(copied.error());
                        return nlohmann::json(nullptr);
                    });
}

void cmd_vst_open_folder(CommandCall&& call) {
    const auto folder = vst_host::vst3_user_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return call.reply.reject("Папка " + folder.string() + " не создалась: " + storage::write_reason(ec));
    if (auto opened = shell::open_in_explorer(folder); !opened) {
        return call.reply.reject("Папка не открылась: " + opened.error());
    }
    call.reply.resolve(nullptr);
}

}  // namespace commands
