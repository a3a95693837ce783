#pragma once
// The system's reasons in the user's words, one table for every reader and
// writer: the system's own text ("Invalid cross-device link") is English.
#include <string>

namespace storage {

// The Russian reason of an errno value. No rights and a missing file depend
// on what was tried; this gives the writer's words, which the reader's and
// the remover's callers replace for those few.
std::string errno_reason(int code);

}  // namespace storage
