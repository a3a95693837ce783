// Opens the video site's sign-in window of the product's shell on the address
// given as the argument, waits until that page has left its cookies, closes
// the window as the user would and prints how the sign-in ended.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "gui/probe_support.h"
#include "lib/app.h"
#include "platform/private_temp.h"
#include "storage/fsutil.h"
#include "youtube/login.h"

namespace {

namespace fs = std::filesystem;

// The cookies file of the open sign-in window, once it names `cookie`.
bool cookie_written(const std::string& cookie) {
    const auto temp = platform::private_temp_dir();
    std::error_code ec;
    if (!temp) return false;
    for (const auto& entry : fs::directory_iterator(*temp, ec)) {
        if (!entry.path().filename().string().starts_with("youtube-login-")) continue;
        const auto text = fsutil::read_file(entry.path() / "cookies.txt");
        if (text && text->find(cookie) != std::string::npos) return true;
    }
    return false;
}

void close_when_signed_in(int tries) {
    if (cookie_written("LOGIN_INFO")) {
        probe::print("cookies", true);
        (void)lib::app().destroy_window(youtube::kLoginLabel);
        return;
    }
    if (tries == 0) {
        probe::print("timeout", "no cookies");
        probe::finish(1);
    }
    probe::later(100, [tries] { close_when_signed_in(tries - 1); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    youtube::set_login_address(argv[1]);
    return probe::run_main_window("проверка входа", [] {
        events::set_sink([](const std::string&, const std::string& name, const nlohmann::json& payload) {
            if (name != "youtube:login") return;
            probe::print("login", payload);
            probe::finish(0);
        });
        youtube::spawn_login(lib::app());
        close_when_signed_in(300);
    });
}
