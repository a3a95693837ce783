#pragma once
// The key of a web link: the link as the URL Standard serialises it (scheme
// and host in lower case, the default port dropped, "/" for an empty path,
// dot segments resolved, unsafe characters percent-encoded). Only http and
// https links with a host and without credentials get one.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace jobs {

// The link's key, or the sentence that refuses the text.
lib::Result<std::string> link_key(std::string_view text);

}  // namespace jobs
