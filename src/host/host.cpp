#include "host/host.h"

namespace host {
namespace {

Services& installed() {
    static Services services;
    return services;
}

}  // namespace

void install(Services services) { installed() = std::move(services); }

// Without a shell (a mode that opens no window) there is nothing to admit a
// file to nor a dialog that answered, and no desktop to open a folder on.
lib::Status allow_asset(const std::filesystem::path& path) {
    const auto& call = installed().allow_asset;
    return call ? call(path) : lib::fail("окна программы нет — файл показать негде");
}

bool is_save_answer(const std::filesystem::path& path) {
    const auto& call = installed().is_save_answer;
    return call && call(path);
}

lib::Status open_folder(const std::filesystem::path& path) {
    const auto& call = installed().open_folder;
    return call ? call(path) : lib::fail("окна программы нет — папку открыть негде");
}

}  // namespace host
