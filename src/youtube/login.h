#pragma once
// Signing in to the video site in a window of its own, so that links the site
// only serves to signed-in users can be fetched with that account's cookies.
#include <string>
#include <string_view>

namespace lib {
class App;
}

namespace youtube {

inline constexpr std::string_view kLoginLabel = "youtube-login";

// The sign-in page the window opens; tests point it at a loopback server.
std::string login_address();
void set_login_address(std::string address);

// Shows and focuses an open sign-in window; otherwise opens one on a thread of
// its own that emits "youtube:login" {ok, error} once the window has closed.
void spawn_login(lib::App& app);

}  // namespace youtube
