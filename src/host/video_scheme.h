#pragma once
// A request of the pages' `vlvideo` scheme and its answer, as the window shell
// passes them to the video streaming subsystem that serves the scheme.
#include <map>
#include <string>

namespace host {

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

}  // namespace host
