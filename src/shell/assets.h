#pragma once
// The pages compiled into the program: the files of web/ compressed with
// brotli at build time, decompressed when served.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ServedAsset {
    std::string path;  // the table entry, beginning with "/"
    std::string mime;
    std::string bytes;  // decompressed
};

// The served paths, sorted.
std::vector<std::string> asset_paths();

// The decompressed bytes of one table entry (exact path), if present.
std::optional<std::string> asset_bytes(std::string_view path);

// Answers a page address path: one trailing "/" dropped, percent-decoded; empty
// is index.html; else the path, the path + ".html", the path + "/index.html",
// and at last index.html. Nothing only when the table has no index.html.
std::optional<ServedAsset> resolve_asset(std::string_view request_path);

// MIME type by file extension (lower-cased); application/octet-stream otherwise.
std::string mime_for(std::string_view path);

// The page-side bridge script embedded beside the pages (not served).
std::string bridge_source();

}  // namespace shell
