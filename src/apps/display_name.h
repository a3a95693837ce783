#pragma once
// How the program names another program to the user.
#include <array>
#include <string>
#include <string_view>

namespace apps {

struct KnownCallApp {
    std::string_view exe;  // lower case, with ".exe"
    std::string_view name;
};

// The call programs the program knows by name, in display-table order.
inline constexpr std::array<KnownCallApp, 16> KNOWN_CALL_APPS{{
        {"discord.exe", "Discord"},
        {"ktalk.exe", "Контур.Толк"},
        {"talk.exe", "Контур.Толк"},
        {"kontur.talk.exe", "Контур.Толк"},
        {"zoom.exe", "Zoom"},
        {"cpthost.exe", "Zoom"},
        {"teams.exe", "Teams"},
        {"ms-teams.exe", "Teams"},
        {"telemost.exe", "Яндекс Телемост"},
        {"sberjazz.exe", "SberJazz"},
        {"jazz.exe", "SberJazz"},
        {"skype.exe", "Skype"},
        {"telegram.exe", "Telegram"},
        {"slack.exe", "Slack"},
        {"webexmta.exe", "Webex"},
        {"googlemeet.exe", "Google Meet"},
}};

// A known call program's product name, else the file name without its
// trailing ".exe" endings and with a capital first letter, else "Приложение".
std::string display_name(std::string_view exe);

}  // namespace apps
