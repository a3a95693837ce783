#pragma once
#include <string>
#include <vector>

namespace vst_host {

// The plug-in host process: the sub-command ("scan", "edit", "render",
// "stream") and its arguments. Returns the process exit code.
int host_main(const std::vector<std::string>& args);

}  // namespace vst_host
