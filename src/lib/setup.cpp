/*
 * Installs the terminate handler first, then creates the log's folder ahead of the first log line.
 * A failure to create it lands in an error code and does not stop the start-up.
 */
#include "lib/setup.h"

#include <system_error>

#include "lib/migrate_prompts.h"
#include "lib/panic.h"
#include "logs/log.h"

namespace lib {

const char* start_line() { return "старт Velmora v" VELMORA_VERSION " (x86_64)"; }

void setup_logging_and_settings() {
    install_panic_hook();
    std::error_code ec;
    std::filesystem::create_directories(logs::log_path().parent_path(), ec);
    install_crash_filter();
    logs::info(start_line());
    migrate_prompts();
}

}  // namespace lib
