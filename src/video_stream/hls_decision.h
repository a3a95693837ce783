#pragma once
// What a segment request does about the one stream ffmpeg when its segment is
// not there yet: wait, restart it at that segment, or give up.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

namespace video_stream {

// A seek further than this many segments past what ffmpeg has made restarts it.
inline constexpr std::uint32_t kForwardSlack = 10;

struct EncoderFacts {
    bool ours = false;  // the encoder runs for this stream and its folder
    std::uint32_t start = 0;
    std::uint32_t next = 0;  // first segment not found in the folder since start
    bool gpu = false;
    bool unknown = false;                       // asking whether it ended failed
    std::optional<platform::ExitStatus> ended;  // nothing while it runs
    std::string summary;                        // of its error output, when it failed
};

enum class Step { Wait, Restart, PastEnd, Fail, SwitchToCpu };

struct Decision {
    Step step = Step::Wait;
    // Restart: the reason logged (empty: none); Fail: the error text;
    // SwitchToCpu: the summary of the failed hardware run.
    std::string text;
};

Decision decide(const EncoderFacts& facts, std::uint32_t n);

// ffmpeg's error output for a message: trimmed, its last 241 characters,
// line feeds as " | ".
std::string stderr_summary(std::string_view tail);

}  // namespace video_stream
