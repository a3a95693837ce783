#pragma once
// The hook through which the video streaming subsystem answers the `vlvideo`
// scheme. Without a handler every such request is answered 404.
#include <functional>

#include "host/video_scheme.h"

namespace shell {

using VideoRequest = host::VideoRequest;
using VideoResponse = host::VideoResponse;

// Called on a thread of its own per request.
using VideoHandler = std::function<VideoResponse(const VideoRequest&)>;

void set_vlvideo_handler(VideoHandler handler);
VideoHandler vlvideo_handler();

}  // namespace shell
