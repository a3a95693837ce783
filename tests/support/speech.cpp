/*
 * Builds spoken test audio as mono float samples at 16 kHz and stores it as WAV or as other media.
 * Text goes through espeak-ng and sox; the loudness of that speech then shapes a tone for each
 * turn, and the turns are joined with silence between them. The media writers first save the
 * samples as a temporary WAV beside the target, have make_media turn it into the result and then
 * remove it.
 */
#include "support/speech.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>

#include "lib/wav.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;
// Lowest gain a turn's tone gets: loudness 0.1 still plays at 0.35, loudness 0.8 at 0.8.
constexpr float kFloor = 0.35f;

// Least significant byte first, as RIFF wants it whatever the machine's own order: 16000 (0x3E80)
// goes out as 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// The samples of a 16-bit mono WAV, read as the program reads its own.
std::vector<float> read_wav16(const fs::path& path) {
    const std::string bytes = read_text(path);
    const std::span<const std::uint8_t> wav(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto samples = lib::read_wav16(wav);
    if (!samples) throw std::runtime_error("not a WAV file: " + path.string() + ": " + samples.error());
    return std::move(samples).value();
}

// Loudness of the speech around each sample (20 ms mean of |x|), scaled to a
// peak of 1.
std::vector<float> envelope(const std::vector<float>& speech) {
    // 160 samples to each side, so a full window is 321 samples. Near the ends it is cut short,
    // which is why the mean divides by hi - lo: 161 at the first sample of a long clip. The window
    // always holds sample i itself, so the divisor is never zero.
    constexpr std::size_t kHalf = kRate / 100;
    std::vector<float> out(speech.size(), 0.0f);
    double sum = 0;
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        while (hi < speech.size() && hi <= i + kHalf) sum += std::fabs(speech[hi++]);
        while (lo + kHalf < i) sum -= std::fabs(speech[lo++]);
        out[i] = static_cast<float>(sum / static_cast<double>(hi - lo));
    }
    const float peak = out.empty() ? 0.0f : *std::max_element(out.begin(), out.end());
    if (peak > 0)
        for (float& v : out) v /= peak;
    return out;
}

}  // namespace

std::vector<float> espeak(const std::string& text, const std::string& voice) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir =
            fs::path(tmp ? tmp : "/tmp") / ("espeak-" + std::to_string(std::hash<std::string>{}(voice + text)));
    fs::create_directories(dir);
    const fs::path raw = dir / "raw.wav", wav = dir / "16k.wav";
    auto said = run_process({"/usr/bin/espeak-ng", "-v", voice, "-w", raw.string(), text});
    if (said.exit_code != 0) throw std::runtime_error("espeak-ng failed: " + said.err);
    // -D: sox would otherwise dither, and the clip would differ run to run.
    auto resampled =
            run_process({"/usr/bin/sox", "-D", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()});
    if (resampled.exit_code != 0) throw std::runtime_error("sox failed: " + resampled.err);
    auto samples = read_wav16(wav);
    fs::remove_all(dir);
    return samples;
}

std::vector<float> dialogue(const std::vector<SpokenTurn>& turns) {
    std::vector<float> out(kRate * 3 / 10, 0.0f);
    for (const auto& turn : turns) {
        const auto speech = espeak(turn.text, turn.voice);
        const auto loud = envelope(speech);
        const auto tone = speak(turn.tone, speech.size(), 0.3f);
        for (std::size_t i = 0; i < speech.size(); ++i) {
            // The tone never drops below a third: the diariser hears one unbroken
            // turn, the recogniser only the loud stretches (words).
            out.push_back(tone[i] * std::max(kFloor, loud[i]));
        }
        // 0.6 s of silence (9600 samples) follows each turn, the last one too; with the 0.3 s at
        // the start, two turns carry 1.5 s of it.
        out.insert(out.end(), kRate * 6 / 10, 0.0f);
    }
    return out;
}

std::vector<float> two_speaker_dialogue() {
    return dialogue({{kVoiceA, kFirstSentence, "ru"}, {kVoiceB, kSecondSentence, "ru+f4"}});
}

void write_wav(const fs::path& path, const std::vector<float>& samples) {
    std::string out = "RIFF";
    // The RIFF size counts what follows this field: 36 bytes of header plus two per sample, so
    // 16000 samples give 32036.
    put_u32(out, static_cast<std::uint32_t>(36 + samples.size() * 2));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, kRate);
    put_u32(out, kRate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, static_cast<std::uint32_t>(samples.size() * 2));
    for (const float s : samples) {
        // 32768 does not fit a signed 16-bit sample, so the top is held one step lower: 1.0
        // becomes 32767, while -1.0 becomes -32768.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        put_u16(out, static_cast<std::uint16_t>(v));
    }
    write_text(path, out);
}

void write_long_meeting(const fs::path& path) {
    // replace_extension changes the path it is called on, hence the copy: meeting.wav gives
    // meeting.turn.wav in the same folder.
    const fs::path turn = fs::path(path).replace_extension(".turn.wav");
    write_wav(turn, two_speaker_dialogue());
    // The twelve-second dialogue 601 times.
    make_media({"-stream_loop", "600", "-i", turn.string(), "-c", "copy", path.string()});
    fs::remove(turn);
}

void write_spoken_media(const fs::path& path, const std::vector<float>& samples) {
    fs::create_directories(path.parent_path());
    std::string name = path.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The file: prefix keeps ffmpeg from reading a colon in the name as the end of a protocol.
    const std::string out = "file:" + fs::absolute(path).string();
    const fs::path wav = path.parent_path() / (".source-" + path.filename().string() + ".wav");
    write_wav(wav, samples);
    const std::string seconds = std::to_string(static_cast<double>(samples.size()) / kRate);
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + seconds};
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    std::vector<std::string> args;
    const auto add = [&args](const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
    };
    // Must come before the .mp4 case, which this name would also match. Only the picture is an
    // input here, so the result has no audio stream; the samples merely set its length.
    if (name.ends_with("silent.mp4")) {
        add(picture);
        add(h264);
        add({"-f", "mp4"});
    } else {
        const bool video = name.ends_with(".mp4") || name.ends_with(".mkv");
        // ffmpeg applies options to the next file named, so both inputs go in before the encoder
        // options, which belong to the output.
        if (video) add(picture);
        add({"-i", "file:" + wav.string()});
        if (video) add(h264);
        if (name.ends_with(".mp3"))
            add({"-c:a", "libmp3lame", "-f", "mp3"});
        else if (name.ends_with(".m4a"))
            add({"-c:a", "aac", "-f", "mp4"});
        else if (name.ends_with(".mkv"))
            add({"-c:a", "aac", "-shortest", "-f", "matroska"});
        else if (name.ends_with(".mp4"))
            add({"-c:a", "aac", "-shortest", "-f", "mp4"});
        else
            add({"-c:a", "pcm_s16le", "-f", "wav"});
    }
    args.push_back(out);
    make_media(args);
    fs::remove(wav);
}

}  // namespace testsupport
