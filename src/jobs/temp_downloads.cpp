/*
 * Hands out and sweeps per-download folders under one base path, which temp_downloads_dir() works
 * out anew for each call. Creating a folder also creates the base when needed; sweeping goes by
 * age alone, whichever process made the entry.
 */
#include "jobs/temp_downloads.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

#include "platform/private_temp.h"
#include "storage/write_failure.h"

namespace jobs {
namespace fs = std::filesystem;

lib::Result<fs::path> temp_downloads_dir() {
    const auto temp = platform::private_temp_dir();
    if (!temp) return lib::fail(storage::write_reason(temp.error()));
    return *temp / "downloads";
}

lib::Result<fs::path> new_download_folder() {
    auto base = temp_downloads_dir();
    if (!base) return base;
    std::error_code ec;
    fs::create_directories(*base, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id keeps running instances apart, the counter keeps threads apart. A name
        // that already exists makes create_directory return false without an error, so the loop
        // moves on to the next number.
        const fs::path folder =
                *base / ("link-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) return lib::fail(storage::write_reason(ec));
    }
    return lib::fail("не удалось создать папку для загрузки");
}

void clean_temp_downloads() {
    const auto base = temp_downloads_dir();
    if (!base) return;
    std::error_code ec;
    fs::directory_iterator it(*base, ec);
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_entry& entry : it) {
        std::error_code entry_ec;
        const auto changed = fs::last_write_time(entry.path(), entry_ec);
        // An entry whose time cannot be read is kept, as is one exactly 24 hours old.
        if (entry_ec || now - changed <= kTempDownloadAge) continue;
        fs::remove_all(entry.path(), entry_ec);
    }
}

}  // namespace jobs
