#pragma once
// The hook through which the video streaming subsystem answers the `vlvideo`
// scheme. Without a handler every such request is answered 404.
#include <functional>
#include <map>
#include <string>

namespace shell {

struct VideoRequest {
    std::string path;   // percent-decoded, beginning with "/": "/<sid>/…"
    std::string range;  // the Range header, or empty
    std::string label;  // the requesting window's
};

struct VideoResponse {
    int status = 404;
    std::string mime;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Called on a thread of its own per request.
using VideoHandler = std::function<VideoResponse(const VideoRequest&)>;

void set_vlvideo_handler(VideoHandler handler);
VideoHandler vlvideo_handler();

}  // namespace shell
