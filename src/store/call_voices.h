#pragma once
// The call voice record: "<media stem>.voices.json" beside a call recording,
// holding every phrase recognised live with its side, times, text and the two
// voice vectors computed for it during the call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/result.h"

namespace callvoices {

struct CallPhrase {
    std::string side;  // "me" for the microphone, "them" for the call's sound
    float start = 0.0f;
    float end = 0.0f;
    std::string text;
    std::vector<float> cl;  // clustering vector, may be empty
    std::vector<float> xv;  // vector compared with saved voices, may be empty
};

struct CallVoices {
    std::uint32_t version = 1;
    float duration_sec = 0.0f;
    std::vector<CallPhrase> phrases;  // in recognition order; position = phrase index
};

// The media file's path with its extension replaced by "voices.json".
std::filesystem::path record_path(const std::filesystem::path& media);

// The record beside a media file, or why there is none to use: the reader's
// error (a missing record is no_such_file_or_directory) or damaged_record()
// for a file that is no record (malformed, version other than 1, no
// phrases). Logs nothing.
lib::Result<CallVoices, std::error_code> load(const std::filesystem::path& media);

// The error of a file read whole that holds no record.
std::error_code damaged_record();

// Parses the record's text by the same rules.
std::optional<CallVoices> parse(std::string_view text);

// The record's compact text. Vector components are rounded to four decimals;
// a vector with a component that is not a finite number is left out, so one
// bad phrase never makes the whole record unreadable.
lib::Result<std::string> render(const CallVoices& record);

}  // namespace callvoices
