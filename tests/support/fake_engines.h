#pragma once
// A loaded-engines record the tests can tell apart: only its address is used,
// never what it points at.
#include <memory>

#include "jobs/app_state.h"

namespace testsupport {

inline std::shared_ptr<jobs::LoadedEngines> fake_engines(const std::shared_ptr<int>& owner) {
    return {owner, reinterpret_cast<jobs::LoadedEngines*>(owner.get())};
}

}  // namespace testsupport
