#pragma once
// The vlvideo scheme's server: "<sid>/index.m3u8" and "<sid>/seg<N>.ts" of
// the registered streams, for the main window only.
#include <optional>
#include <string>
#include <string_view>

#include "host/video_scheme.h"

namespace video_stream {

// Answers one request on the caller's thread (the shell gives each its own).
host::VideoResponse scheme_handler(const host::VideoRequest& request);

// `path` is the decoded request path; `range` the Range value, if any.
host::VideoResponse hls_serve(std::string_view path, const std::optional<std::string>& range);

}  // namespace video_stream
