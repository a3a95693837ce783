#include "history/history.h"

namespace history {

// The transcript history comes with its own subsystem; until then it is empty.
std::vector<nlohmann::json> list_entries() { return {}; }

}  // namespace history
