/*
 * Finds a small icon for a program name and returns it as a data URL. look_up lowers the name,
 * consults the memo, then tries the desktop entries, the running programs with their X windows,
 * and last the service's site icon from disk or network; the first hit wins. Icons from the theme
 * or a window are wrapped in a BMP, while downloaded bodies are encoded as they came. The memo is
 * shared by all threads, whereas a RunningPrograms object belongs to one call of icon_for_exe or
 * icons_for.
 */
#include "appicon/appicon.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "calls/call_detect.h"
#include "config/config.h"
#include "lib/text.h"
#include "logs/log.h"
#include "net/http.h"
#include "platform/desktop_entry.h"
#include "platform/desktop_input.h"
#include "platform/process.h"
#include "platform/screens.h"
#include "platform/window_icon.h"
#include "storage/fsutil.h"
#include "storage/paths.h"

namespace appicon {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 260;
constexpr int kIconSize = 32;
// favicon() accepts a download of 400 to 262144 bytes, both ends included; a body outside that
// range makes it try the next address.
constexpr std::size_t kMinFavicon = 400;
constexpr std::size_t kMaxFavicon = 256 * 1024;
constexpr std::uint64_t kMaxDesktopEntry = 1 << 20;
constexpr auto kFaviconLimit = std::chrono::seconds(6);

// The services whose site icons stand in for a program that is not installed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kServices{{
        {"zoom.exe", "zoom.us"},
        {"cpthost.exe", "zoom.us"},
        {"us.zoom.xos", "zoom.us"},
        {"ktalk.exe", "ktalk.ru"},
        {"talk.exe", "ktalk.ru"},
        {"kontur.talk.exe", "ktalk.ru"},
        {"kontur.talk", "ktalk.ru"},
        {"teams.exe", "teams.microsoft.com"},
        {"ms-teams.exe", "teams.microsoft.com"},
        {"com.microsoft.teams", "teams.microsoft.com"},
        {"com.microsoft.teams2", "teams.microsoft.com"},
        {"telemost.exe", "telemost.yandex.ru"},
        {"ru.yandex.desktop.telemost", "telemost.yandex.ru"},
        {"sberjazz.exe", "jazz.sber.ru"},
        {"jazz.exe", "jazz.sber.ru"},
        {"ru.sberbank.jazz", "jazz.sber.ru"},
        {"skype.exe", "skype.com"},
        {"com.skype.skype", "skype.com"},
        {"telegram.exe", "telegram.org"},
        {"ru.keepcoder.telegram", "telegram.org"},
        {"slack.exe", "slack.com"},
        {"com.tinyspeck.slackmacgap", "slack.com"},
        {"webexmta.exe", "webex.com"},
        {"com.cisco.webexmeetingsapp", "webex.com"},
        {"googlemeet.exe", "meet.google.com"},
        {"discord.exe", "discord.com"},
        {"com.hnc.discord", "discord.com"},
        {"com.google.chrome", "google.com"},
        {"notion.exe", "notion.so"},
        {"obsidian.exe", "obsidian.md"},
        {"polza", "polza.ai"},
        {"proxyapi", "proxyapi.ru"},
}};

// Guards g_memo, which is keyed by the lowered name. A stored nullopt means that the search was
// made and found nothing, unlike a missing key, which means that it has yet to be made.
std::mutex g_memo_lock;
std::map<std::string, std::optional<std::string>> g_memo;

// Writes the low byte first, as BMP requires, whatever the host's byte order: 0x0120 is appended
// as 0x20, 0x01.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Lists the folders by precedence, the user's before the system's; desktop_icon relies on this
// order. An empty XDG variable counts as unset, so XDG_DATA_HOME="" falls back to .local/share
// under HOME, and with neither set only the system folders remain.
std::vector<fs::path> application_folders() {
    std::vector<fs::path> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        folders.emplace_back(fs::path(home) / "applications");
    else if (const char* user = std::getenv("HOME"))
        folders.emplace_back(fs::path(user) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    // Empty parts, such as the middle one of "/a::/b", are skipped, as they would turn into the
    // relative path "applications".
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) folders.emplace_back(fs::path(dir) / "applications");
    return folders;
}

// The program an Exec line starts: its first word, unquoted, past an "env"
// and the variables it sets.
std::string exec_program(const std::string& exec) {
    // For env LANG=C "/opt/my app/run" %U the first pass reads env, the second LANG=C, and the
    // third the quoted path, which is returned without its quotes and with its space intact.
    std::string rest = text::trim(exec);
    for (;;) {
        std::string word;
        if (!rest.empty() && rest.front() == '"') {
            const auto end = rest.find('"', 1);
            word = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
        } else {
            const auto end = rest.find_first_of(" \t");
            word = rest.substr(0, end);
            rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
        }
        rest = text::trim(rest);
        // The slash test keeps a path such as /opt/a=b/run from being taken for a variable
        // setting.
        const bool setting = word.find('=') != std::string::npos && word.find('/') == std::string::npos;
        // A line with nothing left ends the loop with the word read last, even if that is "env";
        // an empty line gives an empty string.
        if ((fs::path(word).filename() != "env" && !setting) || rest.empty()) return word;
    }
}

// The pages name a program by its file name as it runs ("xterm") or in the
// call rules' form ("zoom.exe"); an entry's program or window class may be
// spelled either way.
bool names_key(const std::string& name, const std::string& key) {
    // key has to be in lower case already, since only name is lowered here. The empty test rules
    // out entries that give no program or no window class.
    return !name.empty() && (text::lower(name) == key || call_detect::exe_key(name) == key);
}

// What a desktop entry says of its program.
struct EntryFacts {
    fs::path program;  // the program its Exec line starts
    std::string wm_class;
};

// The Icon of the first desktop entry `matches` accepts. As on the desktop,
// an entry of the user's folder stands for the system's one of the same
// name, a hidden one included, and entries in subfolders count too.
template <class Match>
std::optional<std::string> desktop_icon(Match matches) {
    std::set<std::string> seen;
    for (const auto& folder : application_folders()) {
        // With the error_code overloads a missing folder or a failed step does not throw; it ends
        // the walk of this folder and the next one is tried.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            // A zoom.desktop in the user's folder and one in /usr/share/applications have the same
            // relative path, so the second insert fails and that file is skipped. The name is
            // taken before the file is read, so a user's entry that is unreadable or has no icon
            // hides the system's one as well.
            if (!seen.insert(it->path().lexically_relative(folder).string()).second) continue;
            // Not the program's files, but no FIFO among them may hold the
            // look-up, nor a huge file fill the memory; links are the rule there.
            const auto text = fsutil::read_work_file(it->path(), kMaxDesktopEntry, fsutil::Links::Follow);
            if (!text) continue;
            if (platform::desktop_value(*text, "Desktop Entry", "Hidden") == "true") continue;
            const auto icon = platform::desktop_value(*text, "Desktop Entry", "Icon");
            if (!icon || icon->empty()) continue;
            const auto exec = platform::desktop_value(*text, "Desktop Entry", "Exec");
            const auto try_exec = platform::desktop_value(*text, "Desktop Entry", "TryExec");
            const auto wm_class = platform::desktop_value(*text, "Desktop Entry", "StartupWMClass");
            // Either line may name the program looked for, so they are offered one after the
            // other, both with the window class.
            for (const auto& line : {exec, try_exec}) {
                if (!line) continue;
                if (matches(EntryFacts{fs::path(exec_program(*line)), wm_class.value_or("")})) return icon;
            }
            // An entry with neither line can still match by its window class; its program path is
            // empty then.
            if (!exec && !try_exec && matches(EntryFacts{{}, wm_class.value_or("")})) return icon;
        }
    }
    return std::nullopt;
}

std::optional<std::string> as_icon_text(const std::optional<platform::IconPixels>& pixels) {
    if (!pixels) return std::nullopt;
    return "data:image/bmp;base64," + to_base64(bmp_file(*pixels));
}

std::optional<std::string> themed_icon(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return as_icon_text(platform::load_icon(*name, kIconSize));
}

// An entry whose program or window class is named like the key.
std::optional<std::string> installed_icon(const std::string& key) {
    return themed_icon(desktop_icon([&](const EntryFacts& entry) {
        return names_key(entry.program.filename().string(), key) || names_key(entry.wm_class, key);
    }));
}

// The running programs' names, from one walk of /proc taken when a look-up
// first needs it: a batch of names walks it once, and a batch whose names all
// have an entry not at all.
class RunningPrograms {
public:
    // The optional tells "not walked yet" from "walked and found nothing", so an empty list does
    // not cause a second walk. The reference stays valid as long as the object. There is no lock,
    // so an object must not be shared between threads.
    const std::vector<std::pair<std::uint32_t, std::string>>& named() {
        if (!taken_) {
            taken_.emplace();
            for (const auto pid : platform::running_pids())
                if (auto name = platform::process_exe_name(pid)) taken_->emplace_back(pid, std::move(*name));
        }
        return *taken_;
    }

private:
    std::optional<std::vector<std::pair<std::uint32_t, std::string>>> taken_;
};

// A running program named like the key that no entry names so (an AppImage,
// an unpacked archive): the entry that starts its very file or names its
// windows' class, else the icon its window shows.
std::optional<std::string> running_icon(const std::string& key, RunningPrograms& running) {
    std::set<std::uint32_t> pids;
    std::set<fs::path> programs;
    for (const auto& [pid, name] : running.named()) {
        if (!names_key(name, key)) continue;
        pids.insert(pid);
        // An empty path must stay out of the set, or it would match the entries that give no
        // program. The pid is kept regardless, as the window search needs nothing else.
        if (const auto exe = platform::process_exe(pid); !exe.empty()) programs.insert(exe);
    }
    // Without a matching process there is nothing to tie a window to, so the X server is not
    // asked.
    if (pids.empty()) return std::nullopt;
    std::vector<std::uint64_t> windows;
    std::set<std::string> classes;
    for (const auto window : platform::x_client_windows()) {
        const auto pid = platform::x_window_pid(window);
        // A window that reports no pid cannot be attributed to a program and is passed over.
        if (!pid || !pids.contains(*pid)) continue;
        windows.push_back(window);
        if (auto wm_class = platform::x_window_class(window); !wm_class.empty()) classes.insert(text::lower(wm_class));
    }
    // installed_icon has already compared the entries' names with the key. This second pass
    // compares the executable's full path and the class its windows report, so a program whose
    // window class is "Org.Viewer" finds an entry with StartupWMClass=org.viewer although the key
    // is spelled differently.
    if (auto icon = themed_icon(desktop_icon([&](const EntryFacts& entry) {
            return programs.contains(entry.program) ||
                   (!entry.wm_class.empty() && classes.contains(text::lower(entry.wm_class)));
        })))
        return icon;
    // The windows are asked in the order they were listed, and the first that yields an icon
    // decides.
    for (const auto window : windows)
        if (auto icon = as_icon_text(platform::x_window_icon(window, kIconSize))) return icon;
    return std::nullopt;
}

std::optional<std::string> look_up(std::string_view name, RunningPrograms& running) {
    // Names reach file and network look-ups only as bare, bounded file names.
    if (!acceptable_name(name)) return std::nullopt;
    // Lowering lets "Zoom.exe" and "zoom.exe" share one memo entry, and both names_key and the
    // table in favicon() expect lower-case keys.
    const std::string key = text::lower(name);
    {
        // Held for the memo only and released before the search, which may read many files and
        // wait for the network. Two threads can therefore search for the same key at once; the one
        // that finishes last leaves its outcome in the memo.
        std::lock_guard lock(g_memo_lock);
        if (const auto it = g_memo.find(key); it != g_memo.end()) return it->second;
    }
    auto outcome = installed_icon(key);
    if (!outcome) outcome = running_icon(key, running);
    if (!outcome) outcome = favicon(key);
    std::lock_guard lock(g_memo_lock);
    g_memo[key] = outcome;
    return outcome;
}

// Trailing slashes are dropped because the paths appended to the base begin with one; otherwise a
// base ending in "/" would yield "//s2/favicons".
std::string favicon_base(const config::Config& settings, const char* key, const char* fallback) {
    auto base = config::get_str(settings, key).value_or(fallback);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

// Joins three bytes into a 24-bit group and cuts it into four 6-bit indices. For the single byte
// "M" (0x4D) n is 1 and the group 0x4D0000; the indices 19 and 16 give "TQ", and the positions
// beyond n are filled with "==".
std::string to_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // The cast to unsigned char matters: a negative char would be sign-extended and overwrite
        // the bits of the bytes before it.
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
    }
    return out;
}

// rgba must hold at least width * height * 4 bytes, as the pixel loop indexes by the dimensions. A
// 32 by 32 icon has 4096 pixel bytes and makes a file of 122 + 4096 = 4218 bytes.
std::string bmp_file(const platform::IconPixels& icon) {
    const auto w = static_cast<std::uint32_t>(icon.width), h = static_cast<std::uint32_t>(icon.height);
    const std::uint32_t pixel_bytes = w * 4 * h;
    bool any_alpha = false;
    // Starting at 3 with a step of 4 visits just the alpha bytes. If none is set, the picture is
    // taken to carry no alpha, since read literally it would be invisible.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) any_alpha = any_alpha || icon.rgba[i] != 0;
    std::string out;
    out.reserve(122 + pixel_bytes);
    out += "BM";
    put_u32(out, 122 + pixel_bytes);
    put_u16(out, 0);
    put_u16(out, 0);
    // The pixels begin after the 14-byte file header and the 108-byte V4 header.
    put_u32(out, 122);
    put_u32(out, 108);
    put_u32(out, w);
    // A positive height declares the rows to be stored bottom first, which the row loop below has
    // to follow.
    put_u32(out, h);
    put_u16(out, 1);
    put_u16(out, 32);
    // Selects bit fields, so the channel layout is given by the four masks written further down.
    put_u32(out, 3);
    put_u32(out, pixel_bytes);
    put_u32(out, 2835);
    put_u32(out, 2835);
    put_u32(out, 0);
    put_u32(out, 0);
    for (const std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put_u32(out, mask);
    put_u32(out, 0x57696E20);
    // Zeroes the rest of the V4 header. 40 bytes of fields, 16 of masks and 4 of colour space come
    // before it, and with these 48 the sum is the declared 108.
    out.append(36 + 12, '\0');
    // The test comes before the decrement, so the unsigned row runs from h - 1 down to 0 and a
    // height of 0 writes nothing. Rows of 4-byte pixels meet BMP's 4-byte row alignment without
    // padding.
    for (std::uint32_t row = h; row-- > 0;)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto* p = &icon.rgba[(static_cast<std::size_t>(row) * w + x) * 4];
            // The byte order follows from the masks: red 0x11, green 0x22, blue 0x33 and alpha
            // 0xFF are written as 33 22 11 FF, which reads as the little-endian number 0xFF112233.
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
            out.push_back(static_cast<char>(any_alpha ? p[3] : 255));
        }
    return out;
}

bool acceptable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    // Counts code points, so 260 Cyrillic letters pass although they take 520 bytes in UTF-8.
    return text::codepoint_count(name) <= kMaxNameChars;
}

// Prefers the copy on disk and otherwise tries two addresses in turn. A key that is not in
// kServices returns before any disk or network access, so the file name is built from the table's
// own keys.
std::optional<std::string> favicon(const std::string& key) {
    const auto service =
            std::find_if(kServices.begin(), kServices.end(), [&](const auto& s) { return s.first == key; });
    if (service == kServices.end()) return std::nullopt;
    const fs::path file = paths::data_dir() / "icons" / (key + ".png");
    const auto kept = fsutil::read_work_file(file, kMaxFavicon);
    // An empty file counts as no copy, and the next successful download replaces it.
    if (kept && !kept->empty()) return "data:image/png;base64," + to_base64(*kept);
    // What is no icon of ours goes aside once; the icon is fetched again.
    if (!kept && fsutil::is_refused_work_file(kept.error())) fsutil::set_aside(file, "значок сервиса", kept.error());
    const auto settings = config::load();
    const std::string domain(service->second);
    const std::string addresses[] = {
            favicon_base(settings, "icons.favicon_service", "https://www.google.com") +
                    "/s2/favicons?domain=" + domain + "&sz=128",
            favicon_base(settings, "icons.favicon_service_fallback", "https://icons.duckduckgo.com") + "/ip3/" +
                    domain + ".ico",
    };
    for (const auto& address : addresses) {
        net::Request request;
        request.url = address;
        request.timeout = kFaviconLimit;
        request.timeout_per_step = true;
        // The extra byte leaves room to tell a body of exactly kMaxFavicon bytes from a longer
        // one.
        request.max_body = kMaxFavicon + 1;
        const auto got = net::send(request);
        if (!got || got->status < 200 || got->status > 299 || got->read_failure) continue;
        const std::string& body = got->body;
        if (body.size() < kMinFavicon || body.size() > kMaxFavicon) continue;
        (void)fsutil::write_atomic(file, body);
        // The result of the write is ignored, because the icon is returned from memory; without
        // the file it is simply downloaded again in a later run.
        logs::info("значок " + key + " загружен с " + domain);
        return "data:image/png;base64," + to_base64(body);
    }
    // Neither address gave an acceptable body. look_up remembers this, so the network is not asked
    // again for the key during this run.
    return std::nullopt;
}

std::optional<std::string> icon_for_exe(std::string_view name) {
    RunningPrograms running;
    return look_up(name, running);
}

nlohmann::json icons_for(const std::vector<std::string>& names) {
    RunningPrograms running;
    // Created as an object so that an answer without icons is {} and not null. Its keys keep the
    // caller's spelling, although the search uses the lowered name.
    auto answer = nlohmann::json::object();
    for (const auto& name : names)
        if (const auto icon = look_up(name, running)) answer[name] = *icon;
    return answer;
}

}  // namespace appicon
