#pragma once
// The pinned model data: digests of the built-in model files and the
// repository revisions they are fetched from.
#include <optional>
#include <string>
#include <string_view>

namespace models {

// Digest (64 lower-case hex) of the manifest row whose repository and remote
// file equal the arguments exactly; a file fetched by its full address has an
// empty repository and the address as remote file. Nothing when no row matches.
std::optional<std::string> manifest_digest(std::string_view repo, std::string_view remote_file);

// The pinned 40-hex commit of a built-in hub repository; nothing for any other.
std::optional<std::string> pinned_revision(std::string_view repo);

}  // namespace models
