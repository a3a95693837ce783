/*
 * Turns the sound level of each side's work track into textless phrases that mark when that side
 * was heard. `track_phrases` scans the microphone track, then the other side's if there is one,
 * into a single list and sorts it by start.
 */
#include "calls/track_sides.h"

#include <algorithm>
#include <cmath>

#include "screenrec/wav_reader.h"

namespace calls {
namespace {

// Quarter-second windows of the 16 kHz work tracks; a window sounds when its
// level is above room noise (about −36 dBFS).
constexpr std::uint64_t kSidesWindow = 4000;
constexpr double kSoundingLevel = 520.0;
constexpr float kTrackRate = 16000.0f;

// Joins neighbouring sounding windows into one phrase: if only the second and third windows sound,
// samples 4000 to 12000 give 0.25–0.75 s.
void add_sounding_stretches(const std::filesystem::path& track, const char* side, std::vector<LivePhrase>& out) {
    auto reader = screenrec::WavSampleReader::open(track, screenrec::WavLength::OnDisk);
    if (!reader) return;
    std::optional<std::uint64_t> opened;
    std::uint64_t at = 0;
    const auto close = [&](std::uint64_t end) {
        if (opened)
            out.push_back({"", side, static_cast<float>(*opened) / kTrackRate, static_cast<float>(end) / kTrackRate});
        opened.reset();
    };
    while (!reader->at_end()) {
        double sum = 0;
        std::uint64_t n = 0;
        for (; n < kSidesWindow; ++n) {
            const auto sample = reader->next();
            if (!sample) break;
            sum += static_cast<double>(*sample) * *sample;
        }
        if (n == 0) break;
        // The level is the root mean square over the samples really read, so a short last window
        // is judged on the same scale as a full one.
        if (std::sqrt(sum / static_cast<double>(n)) >= kSoundingLevel) {
            if (!opened) opened = at;
        } else {
            close(at);
        }
        at += n;
        if (n < kSidesWindow) break;
    }
    // Ends a stretch still open when the track runs out; after silence it does nothing.
    close(at);
}

}  // namespace

std::vector<LivePhrase> track_phrases(const std::filesystem::path& mic,
                                      const std::optional<std::filesystem::path>& sys) {
    std::vector<LivePhrase> phrases;
    add_sounding_stretches(mic, "me", phrases);
    if (sys) add_sounding_stretches(*sys, "them", phrases);
    // Stable, so when both sides start at the same moment "me" stays ahead of "them".
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const LivePhrase& a, const LivePhrase& b) { return a.start < b.start; });
    return phrases;
}

}  // namespace calls
