/*
 * Makes media by running ffmpeg and looks up processes in /proc. make_clip and decoded_sound only
 * assemble arguments; make_media runs them through run_process and turns a failure into an
 * exception. children_named and process_state share stat_of, which reads a process's state and
 * parent.
 */
#include "support/media.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ffmpeg/silence.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace testsupport {
namespace fs = std::filesystem;

ShortSilenceLimit::ShortSilenceLimit(std::chrono::milliseconds limit) { ffmpeg::set_silence_limit_for_tests(limit); }
// Passes zero, not the limit set before, so two of these must not overlap: the end of one drops
// the other's limit as well.
ShortSilenceLimit::~ShortSilenceLimit() { ffmpeg::set_silence_limit_for_tests(std::chrono::milliseconds(0)); }

void make_media(const std::vector<std::string>& args) {
    // Only an output written as "file:..." gets its folder made; for a plain path the folder must
    // exist. The 5 below is the length of that prefix.
    if (!args.empty() && args.back().starts_with("file:"))
        fs::create_directories(fs::path(args.back().substr(5)).parent_path());
    // -nostdin keeps ffmpeg off the test's input, -y replaces an old file without asking, and "-v
    // error" leaves little but the cause in r.err for the exception.
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg could not make the clip: " + r.err);
}

void make_clip(const fs::path& path, double seconds) {
    fs::create_directories(path.parent_path());
    const std::string d = std::to_string(seconds);
    std::string name = path.filename().string();
    // Lower case lets "CLIP.MP4" match too. The cast is needed because tolower is undefined for
    // negative values, which bytes of a UTF-8 name can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string out = "file:" + fs::absolute(path).string();
    const std::vector<std::string> sine = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d};
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + d};
    std::vector<std::string> args;
    const auto add = [&args](const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
    };
    // Has to come before the ".mp4" test, which such a name would pass as well and get sound.
    if (name.ends_with("silent.mp4")) {
        add(picture);
        add({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    } else if (name.ends_with(".mp4") || name.ends_with(".mkv") || name.ends_with(".mov")) {
        add(picture);
        add(sine);
        add({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    } else if (name.ends_with(".mp3")) {
        add(sine);
        add({"-c:a", "libmp3lame"});
    } else if (name.ends_with(".m4a")) {
        add(sine);
        add({"-c:a", "aac"});
    } else {
        // Any other name gets the sine and, further down, the WAV format, so "clip.xyz" holds WAV
        // data.
        add(sine);
    }
    // The name may look like an option or a protocol; "file:" keeps it a file.
    if (name.ends_with(".mkv"))
        add({"-f", "matroska"});
    else if (name.ends_with(".mp4") || name.ends_with(".m4a") || name.ends_with(".mov"))
        add({"-f", "mp4"});
    else if (name.ends_with(".mp3"))
        add({"-f", "mp3"});
    else
        add({"-f", "wav"});
    args.push_back(out);
    make_media(args);
}

std::vector<float> decoded_sound(const fs::path& media, int audio_stream, unsigned rate) {
    // The process id keeps test programs running side by side apart. Calls in one process share
    // the name, so they must not run at the same time.
    const fs::path raw = fs::temp_directory_path() / ("velmora-sound-" + std::to_string(::getpid()) + ".f32");
    // "0:a:N" counts sound streams only, from zero, so a picture stream does not shift the number.
    // A stream that does not exist makes ffmpeg fail and this call throw.
    make_media({"-i", media.string(), "-map", "0:a:" + std::to_string(audio_stream), "-ac", "1", "-ar",
                std::to_string(rate), "-f", "f32le", raw.string()});
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    // Takes the bytes as floats unchanged, which fits f32le on a little-endian machine; an
    // incomplete sample at the end is dropped.
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
    std::error_code ec;
    fs::remove(raw, ec);
    return samples;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    const fs::path path = dir / name;
    {
        // The block closes the file before the path is returned: Linux refuses to execute a file
        // still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

void put_first_on_path(TempEnv& env, const fs::path& dir) {
    const char* old = std::getenv("PATH");
    // With PATH unset no colon is added, since an empty PATH element means the current folder.
    env.set_env("PATH", dir.string() + (old ? ":" + std::string(old) : std::string()));
}

namespace {

// (state, parent) from /proc/<pid>/stat; the command name may hold blanks and
// brackets, so the fields are read after its last ")".
std::optional<std::pair<char, std::uint32_t>> stat_of(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // From "17 (my) app) S 4 ..." this leaves " S 4 ...", read as state S and parent 4.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    std::uint32_t parent = 0;
    rest >> state >> parent;
    return std::make_pair(state, parent);
}

}  // namespace

std::vector<std::uint32_t> children_named(const std::string& name, std::optional<std::uint32_t> parent) {
    const auto want_parent = parent.value_or(static_cast<std::uint32_t>(::getpid()));
    std::vector<std::uint32_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string dir = entry.path().filename().string();
        // /proc also holds entries that are not processes; only names made of digits are ids.
        if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<std::uint32_t>(std::stoul(dir));
        std::ifstream comm(entry.path() / "comm");
        std::string c;
        std::getline(comm, c);
        // The kernel cuts comm to 15 characters, so a longer `name` never matches.
        if (c != name) continue;
        const auto st = stat_of(pid);
        // A process may end between the two reads; stat_of then gives nothing and it is passed
        // over. Zombies, ended but not yet waited for, do not count.
        if (st && st->second == want_parent && st->first != 'Z') found.push_back(pid);
    }
    return found;
}

// Unlike children_named this does report zombies: a child that ended but was not waited for gives
// 'Z'.
std::optional<char> process_state(std::uint32_t pid) {
    const auto st = stat_of(pid);
    if (!st) return std::nullopt;
    return st->first;
}

}  // namespace testsupport
