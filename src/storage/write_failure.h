#pragma once
// What could not be written and where, in the user's words: the system's own
// text ("Permission denied") is English and names neither.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace storage {

// The reason of a failed write in Russian: no rights, no room, read-only disk…
std::string write_reason(const std::error_code& ec);

// The reason of a failed read, in the same words.
std::string read_reason(const std::error_code& ec);

// The reason of a failed removal: a file gone meanwhile is said as such.
std::string remove_reason(const std::error_code& ec);

// "не удалось записать <what> в <where>: <reason>".
std::string write_failure(std::string_view what, const std::filesystem::path& where, const std::error_code& ec);

}  // namespace storage
