/*
 * Manages the desktop entry that starts the program at log-on. The file itself is the only state:
 * enabling writes it whole, disabling deletes it, and its presence is the answer to whether
 * autostart is on. rewrite_run_key combines these steps to add the flag to an entry that lacks it.
 */
#include "autostart/autostart.h"

#include <system_error>

#include "lib/text.h"
#include "logs/log.h"
#include "platform/desktop_entry.h"
#include "platform/process.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace autostart {
namespace fs = std::filesystem;

// An entry of a few lines; anything past this was not written by the program.
constexpr std::uint64_t kEntryLimit = 64 * 1024;

fs::path entry_path() { return platform::config_home() / "autostart" / "velmora.desktop"; }

lib::Result<bool> is_enabled() {
    std::error_code ec;
    // A missing file is not an error here; `ec` is set only when its presence cannot be
    // determined.
    const bool present = fs::exists(entry_path(), ec);
    if (ec) return lib::fail(storage::read_reason(ec));
    return present;
}

lib::Status enable() {
    const auto exe = platform::executable_path();
    if (!exe) return lib::fail("не удалось определить путь к программе");
    return enable(*exe);
}

lib::Status enable(const fs::path& exe) {
    const std::string text = platform::desktop_file_text({{"Desktop Entry",
                                                           {{"Type", "Application"},
                                                            {"Name", "Velmora"},
                                                            {"Comment", "Запуск Velmora при входе в систему"},
                                                            {"Exec", platform::exec_line({exe.string(), kArg})},
                                                            {"Terminal", "false"},
                                                            {"X-GNOME-Autostart-enabled", "true"}}}});
    // The entry is one of the dotfiles a user may keep as a link.
    const auto written = fsutil::write_atomic(entry_path(), text, fsutil::Links::Follow);
    if (!written) return lib::fail(storage::write_reason(written.error()));
    return {};
}

lib::Status disable() {
    std::error_code ec;
    // Removing an entry that is not there succeeds, so disabling twice is fine. If the entry is a
    // link, the link goes and its target stays, unlike in enable(), which writes through it.
    fs::remove(entry_path(), ec);
    if (ec) return lib::fail(storage::remove_reason(ec));
    return {};
}

std::optional<std::string> entry_command() {
    const auto text = fsutil::read_work_file(entry_path(), kEntryLimit, fsutil::Links::Follow);
    // A missing file, an unreadable one and one without Exec look the same to the caller.
    if (!text) return std::nullopt;
    return platform::desktop_value(*text, "Desktop Entry", "Exec");
}

void rewrite_run_key() { rewrite_run_key(platform::executable_path()); }

// Leaves the entry alone unless each check passes, because enable() replaces the whole file and
// with it any change the user made.
void rewrite_run_key(const std::optional<fs::path>& exe) {
    const auto enabled = is_enabled();
    if (!enabled || !*enabled) return;
    const auto command = entry_command();
    if (!exe) return;
    if (!command) return;
    // An entry that does not mention this executable's path is not ours to change: with the
    // program at /opt/velmora, one that starts /usr/bin/velmora stays. ASCII case is ignored.
    if (text::lower_ascii(*command).find(text::lower_ascii(exe->string())) == std::string::npos) return;
    // With the flag already there nothing is written, so repeated calls rewrite the entry at most
    // once.
    if (command->find(kArg) != std::string::npos) return;
    const auto written = enable(*exe);
    if (written)
        logs::info(std::string("автозапуск: запись переписана с флагом ") + kArg);
    else
        logs::warn("автозапуск: запись не переписалась: " + written.error());
}

}  // namespace autostart
