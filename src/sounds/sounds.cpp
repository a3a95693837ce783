/*
 * Embeds three WAV clips in the program at build time and plays them on request. Assembler
 * directives place each clip between a begin and an end label, the extern arrays expose those
 * labels to C++, and cue_wav turns a pair into a span. Playing decodes that span on a detached
 * thread, so callers never wait for the sound and learn of a failure only from the log.
 */
#include "sounds/sounds.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "lib/wav.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/sound_out.h"

// The clips are assembled into the program's read-only data; the build passes
// their folder (tools/sounds/make_cues.sh makes them).
#ifndef VELMORA_SOUNDS_DIR
#error "VELMORA_SOUNDS_DIR must name the folder of the cue clips"
#endif

// The name must be a string literal, since it is pasted into both the labels and the file name.
// The end label directly follows the clip's last byte.
#define VELMORA_CUE_CLIP(name)               \
    ".globl velmora_cue_" name               \
    "_begin\n"                               \
    ".hidden velmora_cue_" name              \
    "_begin\n"                               \
    "velmora_cue_" name                      \
    "_begin:\n"                              \
    ".incbin \"" VELMORA_SOUNDS_DIR "/" name \
    ".wav\"\n"                               \
    ".globl velmora_cue_" name               \
    "_end\n"                                 \
    ".hidden velmora_cue_" name              \
    "_end\n"                                 \
    "velmora_cue_" name "_end:\n"

// pushsection and popsection return the assembler to the section it was in; without them, the code
// after this would land in the read-only data.
__asm__(".pushsection .rodata.velmora_cues,\"a\",@progbits\n"
        ".balign 16\n" VELMORA_CUE_CLIP("start") VELMORA_CUE_CLIP("stop") VELMORA_CUE_CLIP("done") ".popsection\n");

extern "C" {
// Names must match the labels the macro makes. The arrays have no size here; only their addresses
// matter.
extern const std::uint8_t velmora_cue_start_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_cue_start_end[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_cue_stop_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_cue_stop_end[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_cue_done_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t velmora_cue_done_end[] __attribute__((visibility("hidden")));
}

namespace sounds {
namespace {

// Passed to the output for every cue, so a replacement clip must be recorded at this rate.
constexpr std::uint32_t kRate = 44100;

const char* name_of(Cue cue) {
    switch (cue) {
        case Cue::Start:
            return "Start";
        case Cue::Stop:
            return "Stop";
        case Cue::Done:
            return "Done";
    }
    return "?";
}

// Both pointers must belong to the same clip, begin first.
std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

Cue cue_named(std::string_view name) {
    if (name == "start") return Cue::Start;
    if (name == "done") return Cue::Done;
    return Cue::Stop;
}

std::span<const std::uint8_t> cue_wav(Cue cue) {
    switch (cue) {
        case Cue::Start:
            return between(velmora_cue_start_begin, velmora_cue_start_end);
        case Cue::Stop:
            return between(velmora_cue_stop_begin, velmora_cue_stop_end);
        case Cue::Done:
            return between(velmora_cue_done_begin, velmora_cue_done_end);
    }
    // Reached only by a value outside the enum; the empty span holds no clip.
    return {};
}

void play(Cue cue) {
    const auto failed = [cue] { logs::warn(std::string("звук ") + name_of(cue) + " не проигрался"); };
    try {
        // The lambda captures by value because the detached thread outlives this call. The clip
        // bytes need no copy, being part of the program itself.
        lib::spawn_thread({}, [cue, failed] {
            const auto samples = lib::read_wav16(cue_wav(cue));
            if (!samples || !platform::play_mono(*samples, kRate, name_of(cue))) failed();
        }).detach();
    } catch (const std::system_error&) {
        // Thread creation can fail when the system is short of resources; a missing sound must not
        // disturb the caller.
        failed();
    }
}

}  // namespace sounds
