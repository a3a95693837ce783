#include "commands/platform_commands.h"

#include <nlohmann/json.hpp>

namespace commands {
namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "unsupported processor architecture"
#endif

}  // namespace

void cmd_platform_info(CommandCall&& call) {
    // Constants of the build, in the order the pages were written against.
    nlohmann::ordered_json info;
    info["os"] = "linux";
    info["calls"] = true;
    info["contextMenu"] = true;
    info["callsCaptureAllAudio"] = true;
    info["dictation"] = true;
    info["gpuChoice"] = true;
    info["needsPermissionHints"] = false;
    info["arch"] = kArch;
    info["translated"] = false;
    call.reply.resolve_json_text(info.dump());
}

void cmd_list_permissions(CommandCall&& call) { call.reply.resolve(nlohmann::json::array()); }

}  // namespace commands
